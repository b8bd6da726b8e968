// Outgoing Telegram messages and the three Bot API calls that deliver them to one chat.
#pragma once

#include <cstdint>
#include <mutex>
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
  // Telegram's name for the file once uploaded; when set, the send names it instead of
  // uploading the content.
  std::string file_id;
};

// A document Telegram fetches itself from `url`.
struct DocumentLink {
  std::string url;
  std::string caption;  // MarkdownV2
  std::string file_id;  // when set, sent instead of the url: the file Telegram already has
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

// The file_id of each document a send carried, in order, as Telegram's reply names them.
using FileIds = std::vector<std::string>;

// The two sends with documents, returning the file_ids of the reply (empty when it names
// none). Failures as the deliver_ functions'.
Result<FileIds> send_media_group(const FileMessage& message, std::int64_t chat_id,
                                 Delivery& delivery);
Result<FileIds> send_document(const LinkMessage& message, std::int64_t chat_id, Delivery& delivery);

// The files of one message sent to many chats, uploaded once: the first send that succeeds
// uploads them (or gives Telegram the link), later ones name the file_ids its reply gave. Until
// then the sends that would upload go one at a time, so that a second upload only follows a
// failed first one. Shared by the threads of one fan-out.
class SharedFiles {
 public:
  enum class State {
    Unknown,   // nothing sent yet, or every send so far failed
    Named,     // the file_ids are known
    Uploaded,  // a send succeeded but its reply named no file: every send uploads
    Refused,   // Telegram refused the linked document itself: announced as a text
  };

  State state() const;
  FileIds file_ids() const;

 private:
  friend struct SharedSend;  // the one send path of deliver_media_group and deliver_document
  void settle(State state, FileIds ids = {});

  std::mutex uploading_;  // held by the one send that uploads while the state is Unknown
  mutable std::mutex mutex_;
  State state_ = State::Unknown;
  FileIds ids_;
};

// deliver_media_group naming the files `files` holds, or uploading them (see SharedFiles).
Result<void> deliver_media_group(const FileMessage& message, std::int64_t chat_id,
                                 Delivery& delivery, SharedFiles& files);

// deliver_document naming the file `files` holds, or giving its link. When Telegram refuses
// the document itself (it cannot fetch the link, or will not take the file), this send and
// every later one of `files` go out as a text message (sendMessage): the caption, a blank
// line and the link. Only the first link is sent.
Result<void> deliver_document(const LinkMessage& message, std::int64_t chat_id, Delivery& delivery,
                              SharedFiles& files);

// Whether a failure of send_document is Telegram refusing the document itself (its file or
// link) rather than the chat, the caption or the call.
bool is_document_refusal(const Diagnostic& failure);

// The text message that stands for a document Telegram refused: `link`'s caption, a blank line
// and its address as a MarkdownV2 link.
std::string document_as_text(const DocumentLink& link);

// Escapes the 18 MarkdownV2 reserved characters and the backslash, for captions that travel
// inside the media JSON: two backslashes before each reserved character, four for a
// backslash (JSON decoding halves them).
std::string escape_markdown(std::string_view text);

// The same for text that travels in a plain form field: one backslash before each reserved
// character, two for a backslash.
std::string escape_markdown_plain(std::string_view text);

// The "media" field of sendMediaGroup: one object per attachment, referring to its file part
// "file{i}" (or naming its file_id when it has one), with the caption inserted as it is; "[]"
// for none.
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
