// The Bot API stand-in: a StandIn whose handler picks the reply by the call's document or
// chat_id part, and the readable form of a call that the demo's log shows.
#include "kit/bot_api.hpp"

#include <boost/json.hpp>

#include <sstream>
#include <string_view>

namespace tolvane::test {

// The handler looks under mutex_ for a reply registered for the call's document part, then for its
// chat_id part, and otherwise falls back to others_. By default others_ answers 200 with an empty
// ok result.
BotApi::BotApi()
    : others_([](const RecordedRequest&) {
        return Reply{200, R"({"ok":true,"result":{}})"};
      }),
      server_([this](const RecordedRequest& call) {
        // The fallback is copied under the lock and called after it is released, so a concurrent
        // answer_others cannot swap the handler out mid-call.
        StandIn::Handler others;
        {
          std::lock_guard lock(mutex_);
          if (const auto document = call.part("document")) {
            if (const auto found = documents_.find(*document); found != documents_.end())
              return found->second;
          }
          const auto chat = call.part("chat_id");
          // A call without a chat_id part goes straight to the fallback.
          const auto found = chat ? replies_.find(*chat) : replies_.end();
          if (found != replies_.end()) return found->second;
          others = others_;
        }
        // Outside the lock: a handler may hold its reply while others arrive.
        return others(call);
      }) {}

void BotApi::answer_with_file_ids() {
  answer_others(reply_with_file_ids);
}

// A media part, read as a JSON array, gives one message per item that has a "media" key. A
// document part gives one message. With neither, the result is a bare message with message_id 1.
Reply reply_with_file_ids(const RecordedRequest& call) {
  namespace json = boost::json;
  const auto message = [](const std::string& file_id) {
    return json::object{{"message_id", 1}, {"document", json::object{{"file_id", file_id}}}};
  };
  const auto name = [&](const std::string& media) -> std::string {
    if (media.rfind("attach://", 0) != 0) return media;
    for (const auto& p : call.parts)
      if (p.name == media.substr(9)) return "id:" + p.file_name;
    return "id:?";
  };
  json::value result = json::object{{"message_id", 1}};
  if (const auto media = call.part("media")) {
    json::array messages;
    json::error_code error;
    const json::value items = json::parse(*media, error);
    // Media that does not parse as an array yields an empty message list, not an error reply.
    if (!error && items.is_array())
      for (const auto& item : items.as_array())
        if (const auto* object = item.if_object(); object && object->contains("media"))
          messages.push_back(message(name(std::string(object->at("media").as_string()))));
    result = std::move(messages);
  } else if (const auto document = call.part("document")) {
    // A document starting with "http" is a link and gets "id:" in front; anything else is echoed
    // as a file_id already given.
    result = message(document->rfind("http", 0) == 0 ? "id:" + *document : *document);
  }
  return Reply{200, json::serialize(json::object{{"ok", true}, {"result", result}})};
}

void BotApi::answer(std::int64_t chat_id, Reply reply) {
  std::lock_guard lock(mutex_);
  // Keys are the decimal text of the chat id, matching the chat_id form part; for example, -100123
  // is stored as "-100123". A later answer for the same chat replaces the earlier one.
  replies_[std::to_string(chat_id)] = std::move(reply);
}

void BotApi::answer_document(std::string url, Reply reply) {
  std::lock_guard lock(mutex_);
  documents_[std::move(url)] = std::move(reply);
}

void BotApi::answer_others(Reply reply) {
  // Every call that reaches the fallback gets its own copy of the same captured reply.
  answer_others([reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void BotApi::answer_others(StandIn::Handler handler) {
  std::lock_guard lock(mutex_);
  others_ = std::move(handler);
}

std::string method(const RecordedRequest& call) {
  // With no '/', rfind gives npos, and npos + 1 wraps to 0, so the whole path comes back.
  return call.path.substr(call.path.rfind('/') + 1);
}

namespace {

// Every line of `text` indented, so multi-line texts and file contents stay readable.
void write_indented(std::ostream& out, std::string_view text, std::string_view indent) {
  // A last line without '\n' still gets one, and text ending in '\n' adds no empty line, because
  // the loop stops once text is empty.
  while (!text.empty()) {
    const auto end = text.find('\n');
    out << indent << text.substr(0, end) << '\n';
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// The media array of a media group: which part each document is and its caption.
void write_media(std::ostream& out, const std::string& media,
                 const std::vector<RecordedPart>& parts) {
  namespace json = boost::json;
  json::error_code error;
  const json::value value = json::parse(media, error);
  // Media that is not an array is shown raw, so the log still carries it.
  if (error || !value.is_array()) {
    out << "  media (not a JSON array): " << media << '\n';
    return;
  }
  for (const auto& item : value.as_array()) {
    const auto* object = item.if_object();
    // Non-object items and keys that are missing or not strings show as "(none)".
    const auto text = [&](const char* key) -> std::string {
      const auto* found = object ? object->if_contains(key) : nullptr;
      return found && found->is_string() ? std::string(found->as_string()) : "(none)";
    };
    std::string file = text("media");
    if (file.rfind("attach://", 0) == 0) {
      const std::string attached = file.substr(9);
      for (const auto& p : parts)
        if (p.name == attached) file = p.file_name;
    }
    out << "  document " << file << ", caption (" << text("parse_mode") << "): " << text("caption")
        << '\n';
  }
}

}  // namespace

std::string describe_call(const RecordedRequest& call) {
  std::ostringstream out;
  out << method(call) << " to chat " << call.part("chat_id").value_or("(none)") << '\n';
  for (const auto& p : call.parts) {
    // chat_id is already on the first line.
    if (p.name == "chat_id") continue;
    // A part with a file name is an upload, shown with its type and byte count and then its
    // content under "    | ".
    if (!p.file_name.empty()) {
      out << "  " << p.name << ": " << p.file_name << " (" << p.content_type << ", "
          << p.value.size() << " bytes)\n";
      write_indented(out, p.value, "    | ");
    } else if (p.name == "media") {
      write_media(out, p.value, call.parts);
    } else {
      out << "  " << p.name << ": ";
      // A one-line value follows the colon directly. Each line of a multi-line value starts after
      // a line break and four spaces.
      write_indented(out, p.value, p.value.find('\n') == std::string::npos ? "" : "\n    ");
    }
  }
  // A call with no form parts shows its raw body instead.
  if (call.parts.empty() && !call.body.empty()) write_indented(out, call.body, "  body: ");
  return out.str();
}

}  // namespace tolvane::test
