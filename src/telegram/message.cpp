// Builds the multipart bodies of the Bot API calls and judges their replies by status alone.
#include "telegram/message.hpp"

#include <algorithm>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "core/text.hpp"
#include "http/client.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "telegram/bot_api.hpp"
#include "telegram/delivery.hpp"
#include "telegram/send_failure.hpp"

namespace tolvane::telegram {
namespace {

constexpr std::string_view send_failed_context = "Telegram API call failed.";
constexpr std::string_view form_failed_context = "Convert attachment to multipart form";
constexpr std::string_view parse_mode = "MarkdownV2";
constexpr std::string_view reserved = "_*[]()~`>#+-=|{}.!";
// A reply body or a transport error may echo the address, and with it the token.
Diagnostic send_failed(std::string_view cause, const Bot& bot) {
  return Diagnostic::make("telegram::send", mask(cause, bot.token, bot.secret))
      .wrap(send_failed_context);
}

Diagnostic form_failed() {
  return Diagnostic::make("telegram::form", "").wrap(form_failed_context);
}

// `prefix` is MarkdownV2's escape as it must be written; a backslash of the text is itself
// reserved, and inside JSON it must also be written as `prefix` to stand for one backslash.
std::string escape(std::string_view text, std::string_view prefix) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (char c : text) {
    if (c == '\\') {
      out += prefix;
      out += prefix;
      continue;
    }
    if (reserved.find(c) != std::string_view::npos) out += prefix;
    out += c;
  }
  return out;
}

http::Part text_part(std::string name, std::string value) {
  return http::Part{std::move(name), std::move(value), {}, {}};
}

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Reads a token at `at`; false when there is none.
bool skip_token(std::string_view text, std::size_t& at) {
  auto start = at;
  while (at < text.size() && is_token_char(text[at])) ++at;
  return at > start;
}

bool skip_quoted(std::string_view text, std::size_t& at) {
  if (at >= text.size() || text[at] != '"') return false;
  for (++at; at < text.size(); ++at) {
    if (text[at] == '\\') {
      if (++at == text.size()) return false;
    } else if (text[at] == '"') {
      ++at;
      return true;
    } else if (static_cast<unsigned char>(text[at]) < 0x20 && text[at] != '\t') {
      return false;
    }
  }
  return false;
}

void skip_blanks(std::string_view text, std::size_t& at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
}

http::Multipart head(std::int64_t chat_id) {
  return {text_part("chat_id", std::to_string(chat_id)),
          text_part("parse_mode", std::string(parse_mode))};
}

// The body of the reply to a call Telegram accepted.
Result<std::string> call(const Bot& bot, std::string_view method, const http::Multipart& parts,
                         Delivery& delivery) {
  auto reply = delivery.post(method_address(bot.api, bot.token, method), parts);
  if (!reply) return send_failed(reply.error().message, bot);
  if (reply->status != 200) return send_failed(reply->body, bot);
  return std::move(reply->body);
}

Result<void> send(const Bot& bot, std::string_view method, const http::Multipart& parts,
                  Delivery& delivery) {
  auto reply = call(bot, method, parts, delivery);
  if (!reply) return std::move(reply).error();
  return {};
}

// The file_id of the document a sent Message holds; empty when it holds none.
std::string document_file_id(const json::Value& message) {
  if (message.kind() != json::Value::Kind::Object) return {};
  const json::Value* document = message.find("document");
  const json::Value* id = document && document->kind() == json::Value::Kind::Object
                              ? document->find("file_id")
                              : nullptr;
  return id && id->kind() == json::Value::Kind::String ? id->text() : std::string();
}

// The file_ids of a reply's "result": one Message (sendDocument) or an array of them
// (sendMediaGroup). Empty unless every Message names its document.
FileIds read_file_ids(std::string_view body) {
  const auto document = json::parse(body);
  if (!document || document->kind() != json::Value::Kind::Object) return {};
  const json::Value* result = document->find("result");
  if (!result) return {};
  FileIds ids;
  if (result->kind() == json::Value::Kind::Array) {
    for (const auto& message : result->items()) ids.push_back(document_file_id(message));
  } else {
    ids.push_back(document_file_id(*result));
  }
  if (std::any_of(ids.begin(), ids.end(), [](const auto& id) { return id.empty(); })) return {};
  return ids;
}

// The parts of sendMediaGroup; attachments with a file_id are named, not uploaded.
Result<http::Multipart> media_group_parts(const FileMessage& message, std::int64_t chat_id) {
  for (const auto& attachment : message.attachments)
    if (attachment.file_id.empty() && !is_media_type(attachment.mime)) return form_failed();
  auto parts = head(chat_id);
  std::size_t number = 0;
  for (const auto& attachment : message.attachments) {
    ++number;
    if (!attachment.file_id.empty()) continue;
    parts.push_back(http::Part{"file" + std::to_string(number), attachment.content,
                               attachment.file_name, attachment.mime});
  }
  parts.push_back(text_part("media", media_json(message.attachments)));
  return parts;
}

http::Multipart document_parts(const LinkMessage& message, std::int64_t chat_id) {
  auto parts = head(chat_id);
  // Telegram takes one document per call; further links are not sent.
  if (!message.links.empty()) {
    const auto& first = message.links.front();
    parts.push_back(text_part("document", first.file_id.empty() ? first.url : first.file_id));
    parts.push_back(text_part("caption", first.caption));
  }
  return parts;
}

// `message` with each attachment (or its first link) named by `ids`.
FileMessage named(const FileMessage& message, const FileIds& ids) {
  FileMessage out{message.bot, {}};
  out.attachments.reserve(message.attachments.size());
  for (std::size_t i = 0; i < message.attachments.size(); ++i) {
    const auto& attachment = message.attachments[i];
    // The content stays behind: it is not sent again.
    out.attachments.push_back(
        Attachment{{}, attachment.mime, attachment.file_name, attachment.caption, ids.at(i)});
  }
  return out;
}

LinkMessage named(const LinkMessage& message, const FileIds& ids) {
  LinkMessage out = message;
  if (!out.links.empty()) out.links.front().file_id = ids.front();
  return out;
}

Result<void> deliver_as_text(const LinkMessage& message, std::int64_t chat_id, Delivery& delivery) {
  if (message.links.empty()) return send(message.bot, "sendDocument", head(chat_id), delivery);
  return deliver_message(TextMessage{message.bot, document_as_text(message.links.front())}, chat_id,
                         delivery);
}

}  // namespace

Bot Bot::from(const settings::TelegramSettings& telegram) {
  return Bot{telegram.api, telegram.key, telegram.adminid, telegram.secret};
}

FileMessage FileMessage::create(const settings::TelegramSettings& telegram) {
  return FileMessage{Bot::from(telegram), {}};
}

LinkMessage LinkMessage::create(const settings::TelegramSettings& telegram) {
  return LinkMessage{Bot::from(telegram), {}};
}

TextMessage TextMessage::create(const settings::TelegramSettings& telegram, std::string text) {
  return TextMessage{Bot::from(telegram), std::move(text)};
}

FileMessage attach(FileMessage message, std::string content, std::optional<std::string> file_name,
                   std::optional<std::string> caption) {
  message.attachments.push_back(Attachment{std::move(content), "text/csv",
                                           file_name ? std::move(*file_name) : "attachment.txt",
                                           caption ? std::move(*caption) : "", ""});
  return message;
}

LinkMessage add_link(LinkMessage message, std::string url, std::string caption) {
  message.links.push_back(DocumentLink{std::move(url), std::move(caption), ""});
  return message;
}

Result<FileIds> send_media_group(const FileMessage& message, std::int64_t chat_id,
                                 Delivery& delivery) {
  const auto parts = TRY(media_group_parts(message, chat_id));
  return read_file_ids(TRY(call(message.bot, "sendMediaGroup", parts, delivery)));
}

Result<FileIds> send_document(const LinkMessage& message, std::int64_t chat_id,
                              Delivery& delivery) {
  return read_file_ids(
      TRY(call(message.bot, "sendDocument", document_parts(message, chat_id), delivery)));
}

Result<void> deliver_media_group(FileMessage message, std::int64_t chat_id, Delivery& delivery) {
  auto sent = send_media_group(message, chat_id, delivery);
  if (!sent) return std::move(sent).error();
  return {};
}

Result<void> deliver_document(LinkMessage message, std::int64_t chat_id, Delivery& delivery) {
  auto sent = send_document(message, chat_id, delivery);
  if (!sent) return std::move(sent).error();
  return {};
}

SharedFiles::State SharedFiles::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

FileIds SharedFiles::file_ids() const {
  std::lock_guard lock(mutex_);
  return ids_;
}

void SharedFiles::settle(State state, FileIds ids) {
  std::lock_guard lock(mutex_);
  state_ = state;
  ids_ = std::move(ids);
}

// The one path of a send whose files the sends of a run share: the first that gets through
// uploads them, and its reply names them for the rest. Only a linked document can be refused
// for itself; it is then announced by text, by this send and every later one.
struct SharedSend {
  template <class Message, class Send>
  static Result<void> deliver(const Message& message, std::int64_t chat_id, Delivery& delivery,
                              SharedFiles& files, std::size_t file_count, const Send& send) {
    using State = SharedFiles::State;
    constexpr bool refusable = std::is_same_v<Message, LinkMessage>;
    const auto sent_or_not = [](auto sent) -> Result<void> {
      if (!sent) return std::move(sent).error();
      return {};
    };
    std::unique_lock uploading(files.uploading_, std::defer_lock);
    if (files.state() == State::Unknown) uploading.lock();
    // Another send may have settled the files while this one waited for its turn.
    if (const State state = files.state(); state != State::Unknown) {
      if (uploading) uploading.unlock();
      if (state == State::Named)
        return sent_or_not(send(named(message, files.file_ids()), chat_id, delivery));
      if constexpr (refusable)
        if (state == State::Refused) return deliver_as_text(message, chat_id, delivery);
      return sent_or_not(send(message, chat_id, delivery));
    }
    auto sent = send(message, chat_id, delivery);
    if (!sent) {
      if constexpr (refusable) {
        if (is_document_refusal(sent.error())) {
          // The link will not do for anyone: the others hear of the report by text alone.
          files.settle(State::Refused);
          uploading.unlock();
          return deliver_as_text(message, chat_id, delivery);
        }
      }
      return std::move(sent).error();
    }
    if (sent->size() == file_count && !sent->empty())
      files.settle(State::Named, std::move(*sent));
    else
      files.settle(State::Uploaded);
    return {};
  }
};

Result<void> deliver_media_group(const FileMessage& message, std::int64_t chat_id,
                                 Delivery& delivery, SharedFiles& files) {
  return SharedSend::deliver(message, chat_id, delivery, files, message.attachments.size(),
                             send_media_group);
}

Result<void> deliver_document(const LinkMessage& message, std::int64_t chat_id, Delivery& delivery,
                              SharedFiles& files) {
  return SharedSend::deliver(message, chat_id, delivery, files, 1, send_document);
}

bool is_document_refusal(const Diagnostic& failure) {
  if (failure.code == "telegram::form") return false;
  const auto read = read_send_failure(failure);
  if (read.kind != FailureKind::Refused) return false;
  const std::string& reason = read.reason;
  // A caption Telegram cannot parse is no fault of the document, and neither is the chat.
  for (std::string_view elsewhere : {"entities", "caption", "chat"})
    if (core::icontains(reason, elsewhere)) return false;
  for (std::string_view about : {"file", "url", "document", "web page", "media"})
    if (core::icontains(reason, about)) return true;
  return false;
}

std::string document_as_text(const DocumentLink& link) {
  // Inside a link's address only ")" and "\" are special.
  std::string address;
  for (char c : link.url) {
    if (c == ')' || c == '\\') address += '\\';
    address += c;
  }
  std::string text = link.caption;
  if (!text.empty()) text += "\n\n";
  return text + "[" + escape_markdown_plain(link.url) + "](" + address + ")";
}

Result<void> deliver_message(TextMessage message, std::int64_t chat_id, Delivery& delivery) {
  return send(
      message.bot, "sendMessage",
      {text_part("chat_id", std::to_string(chat_id)), text_part("text", std::move(message.text)),
       text_part("parse_mode", std::string(parse_mode))},
      delivery);
}

std::string escape_markdown(std::string_view text) {
  return escape(text, "\\\\");
}

std::string escape_markdown_plain(std::string_view text) {
  return escape(text, "\\");
}

std::string media_json(const std::vector<Attachment>& attachments) {
  const std::string inner(21, ' ');
  const std::string outer(20, ' ');
  std::string json = "[";
  std::size_t number = 0;
  for (const auto& attachment : attachments) {
    if (number > 0) json += ",";
    json += "{\n";
    json += inner + "\"type\": \"document\",\n";
    ++number;
    json += inner + "\"media\": ";
    if (attachment.file_id.empty())
      json += "\"attach://file" + std::to_string(number) + "\"";
    else
      tolvane::json::write_string(json, attachment.file_id);  // a reply's text: outside input
    json += ",\n";
    // Inserted as it is: escape_markdown's doubled backslashes become MarkdownV2's single
    // ones when Telegram decodes this JSON.
    json += inner + "\"caption\": \"" + attachment.caption + "\",\n";
    json += inner + "\"parse_mode\": \"MarkdownV2\"\n";
    json += outer + "}";
  }
  json += "]";
  return json;
}

bool is_media_type(std::string_view text) {
  std::size_t at = 0;
  if (!skip_token(text, at) || at == text.size() || text[at] != '/') return false;
  ++at;
  if (!skip_token(text, at)) return false;
  for (;;) {
    skip_blanks(text, at);
    if (at == text.size()) return true;
    if (text[at] != ';') return false;
    ++at;
    skip_blanks(text, at);
    if (!skip_token(text, at) || at == text.size() || text[at] != '=') return false;
    ++at;
    if (!skip_token(text, at) && !skip_quoted(text, at)) return false;
  }
}

PhotoMessage PhotoMessage::create(const settings::TelegramSettings& telegram, std::string png,
                                  std::string caption) {
  return PhotoMessage{Bot::from(telegram), std::move(png), std::move(caption)};
}

Result<void> deliver_photo(PhotoMessage message, std::int64_t chat_id, Delivery& delivery) {
  auto parts = head(chat_id);
  parts.push_back(http::Part{"photo", std::move(message.png), "chart.png", "image/png"});
  parts.push_back(text_part("caption", std::move(message.caption)));
  return send(message.bot, "sendPhoto", parts, delivery);
}

}  // namespace tolvane::telegram
