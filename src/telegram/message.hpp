// Outgoing Telegram messages and the three Bot API calls that deliver them to one chat.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "settings/settings.hpp"

namespace tolvane::telegram {

class Delivery;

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

// The bot a message is sent as, copied from the Telegram settings.
struct Bot {
  std::string api;    // Bot API base address, without trailing "/"
  std::string token;  // bot token; never shown
  std::int64_t adminid = 0;
  std::string secret;  // the webhook's secret token; never shown

  static Bot from(const settings::TelegramSettings& telegram);
};

// The three kinds of message are three types, one per Bot API method: files travel only in a
// FileMessage (sendMediaGroup), document links only in a LinkMessage (sendDocument), and a
// TextMessage holds its text alone (sendMessage). What a message may hold, and how it may be
// sent, is thus checked by the compiler: attaching a file to a text does not compile.
struct FileMessage {
  Bot bot;
  std::vector<Attachment> attachments;

  // A message for file attachments, with an empty list.
  static FileMessage create(const settings::TelegramSettings& telegram);
};

struct LinkMessage {
  Bot bot;
  std::vector<DocumentLink> links;

  // A message for document links, with an empty list.
  static LinkMessage create(const settings::TelegramSettings& telegram);
};

struct TextMessage {
  Bot bot;
  std::string text;

  static TextMessage create(const settings::TelegramSettings& telegram, std::string text);
};

// Appends one attachment of media type "text/csv"; the file name defaults to "attachment.txt"
// and the caption to the empty text. The caption is stored as given (escape it beforehand).
FileMessage attach(FileMessage message, std::string content,
                   std::optional<std::string> file_name = std::nullopt,
                   std::optional<std::string> caption = std::nullopt);

// Appends one document link.
LinkMessage add_link(LinkMessage message, std::string url, std::string caption);

// The three sends, one per kind of message ("sendMediaGroup", "sendDocument", "sendMessage"),
// by `delivery` (paced, rate limits waited out, time-outs).
// Success exactly when the Bot API answers 200. Failures: telegram::send with the reply body
// (or the transport error's text) under "Telegram API call failed."; telegram::form (empty
// message, "Convert attachment to multipart form") for an attachment whose mime is not a
// media type, before any request. No diagnostic ever shows the bot token or the webhook
// secret, in any form (see mask()).
Result<void> deliver_media_group(FileMessage message, std::int64_t chat_id, Delivery& delivery);
Result<void> deliver_document(LinkMessage message, std::int64_t chat_id, Delivery& delivery);
Result<void> deliver_message(TextMessage message, std::int64_t chat_id, Delivery& delivery);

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

// A photo uploaded with its caption (sendPhoto), kept apart from the three kinds above.
struct PhotoMessage {
  Bot bot;
  std::string png;      // the image file's bytes
  std::string caption;  // MarkdownV2 in a plain form field: escape with escape_markdown_plain

  static PhotoMessage create(const settings::TelegramSettings& telegram, std::string png,
                             std::string caption);
};

// Sends the photo as the multipart part "photo" (file name "chart.png", type image/png) with
// "caption" and parse_mode MarkdownV2; success and failures as send_message's.
Result<void> deliver_photo(PhotoMessage message, std::int64_t chat_id, Delivery& delivery);

}  // namespace tolvane::telegram
