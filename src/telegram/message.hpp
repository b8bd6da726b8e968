// Outgoing Telegram messages and the three Bot API calls that deliver them to one chat.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "settings/settings.hpp"

namespace tolvane::telegram {

// A file uploaded with the message.
struct Attachment {
  std::string content;
  std::string mime;
  std::string file_name;
  std::string caption;  // MarkdownV2, possibly empty
};

// A document Telegram fetches itself from `url`.
struct DocumentLink {
  std::string url;
  std::string caption;  // MarkdownV2
};

// A message for one or more chats. Its kind (file attachments, document links or text only)
// is fixed at creation and decides the Bot API method and the form parts of every send.
struct Message {
  using Attachments = std::vector<Attachment>;
  using Links = std::vector<DocumentLink>;
  struct TextOnly {
    bool operator==(const TextOnly&) const = default;
  };

  std::string api;    // Bot API base address, without trailing "/"
  std::string token;  // bot token; never shown
  std::int64_t adminid = 0;
  std::string text;  // sent by text-only messages alone
  std::variant<Attachments, Links, TextOnly> attachments;

  // A message for file attachments ("sendMediaGroup"), with an empty list.
  static Message with_attachments(const settings::TelegramSettings& telegram);
  // A message for document links ("sendDocument"), with an empty list.
  static Message with_links(const settings::TelegramSettings& telegram);
  // A text-only message ("sendMessage").
  static Message text_only(const settings::TelegramSettings& telegram, std::string text);
};

// Appends one attachment of media type "text/csv"; the file name defaults to "attachment.txt"
// and the caption to the empty text. The caption is stored as given (escape it beforehand).
// The message must have been made by Message::with_attachments (std::logic_error otherwise).
Message attach(Message message, std::string content,
               std::optional<std::string> file_name = std::nullopt,
               std::optional<std::string> caption = std::nullopt);

// Appends one document link. The message must have been made by Message::with_links
// (std::logic_error otherwise).
Message add_link(Message message, std::string url, std::string caption);

// The three sends are one procedure: the message's kind picks the method ("sendMediaGroup",
// "sendDocument", "sendMessage") and the form parts; the names say what the caller expects.
// Success exactly when the Bot API answers 200. Failures: telegram::send with the reply body
// (or the transport error's text) under "Telegram API call failed."; telegram::form (empty
// message, "Convert attachment to multipart form") for an attachment whose mime is not a
// media type, before any request. No diagnostic ever contains the bot token.
Result<void> send_media_group(Message message, std::int64_t chat_id);
Result<void> send_document(Message message, std::int64_t chat_id);
Result<void> send_message(Message message, std::int64_t chat_id);

// Escapes the 18 MarkdownV2 reserved characters and the backslash, for captions that travel
// inside the media JSON: two backslashes before each reserved character, four for a
// backslash (JSON decoding halves them).
std::string escape_markdown(std::string_view text);

// The same for text that travels in a plain form field: one backslash before each reserved
// character, two for a backslash.
std::string escape_markdown_plain(std::string_view text);

// The "media" field of sendMediaGroup: one object per attachment, referring to its file part
// "file{i}", with the caption inserted as it is; "[]" for none.
std::string media_json(const std::vector<Attachment>& attachments);

// Whether `text` is a valid media type ("type/subtype", optional "; name=value" parameters).
bool is_media_type(std::string_view text);

}  // namespace tolvane::telegram
