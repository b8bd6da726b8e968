// Builds the multipart bodies of the Bot API calls and judges their replies by status alone.
#include "telegram/message.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "http/client.hpp"
#include "telegram/bot_api.hpp"
#include "telegram/delivery.hpp"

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

Result<void> send(const Bot& bot, std::string_view method, const http::Multipart& parts,
                  Delivery& delivery) {
  auto reply = delivery.post(method_address(bot.api, bot.token, method), parts);
  if (!reply) return send_failed(reply.error().message, bot);
  if (reply->status != 200) return send_failed(reply->body, bot);
  return {};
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
                                           caption ? std::move(*caption) : ""});
  return message;
}

LinkMessage add_link(LinkMessage message, std::string url, std::string caption) {
  message.links.push_back(DocumentLink{std::move(url), std::move(caption)});
  return message;
}

Result<void> deliver_media_group(FileMessage message, std::int64_t chat_id, Delivery& delivery) {
  for (const auto& attachment : message.attachments)
    if (!is_media_type(attachment.mime)) return form_failed();
  auto parts = head(chat_id);
  auto media = media_json(message.attachments);
  std::size_t number = 0;
  for (auto& attachment : message.attachments) {
    parts.push_back(http::Part{"file" + std::to_string(++number), std::move(attachment.content),
                               std::move(attachment.file_name), std::move(attachment.mime)});
  }
  parts.push_back(text_part("media", std::move(media)));
  return send(message.bot, "sendMediaGroup", parts, delivery);
}

Result<void> deliver_document(LinkMessage message, std::int64_t chat_id, Delivery& delivery) {
  auto parts = head(chat_id);
  // Telegram takes one document per call; further links are not sent.
  if (!message.links.empty()) {
    auto& first = message.links.front();
    parts.push_back(text_part("document", std::move(first.url)));
    parts.push_back(text_part("caption", std::move(first.caption)));
  }
  return send(message.bot, "sendDocument", parts, delivery);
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
    json += inner + "\"media\": \"attach://file" + std::to_string(++number) + "\",\n";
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
