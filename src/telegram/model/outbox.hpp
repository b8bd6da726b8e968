// The outbox: messages the server decided to send, kept in table `outbox` from the
// transaction that handled their update until the Bot API took them, so that neither a crash
// nor a slow Bot API loses one or holds up a reply to Telegram.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "telegram/model/update_log.hpp"

namespace tolvane::db {
class Executor;
}

namespace tolvane::telegram::model {

// The Bot API method a message goes out with.
enum class Method {
  Message,     // sendMessage: `text` is MarkdownV2 in a form field
  MediaGroup,  // sendMediaGroup: one CSV document, `text` its caption as the media JSON holds it
  Photo,       // sendPhoto: a PNG, `text` its MarkdownV2 caption
};

// One message to one chat, as decided.
struct Outgoing {
  std::int64_t chat_id = 0;
  std::string what;  // for the log: "welcome", "subscription notice", ...
  Method method = Method::Message;
  std::string text;
  std::string file_name;  // MediaGroup and Photo
  std::string file;       // their bytes

  bool operator==(const Outgoing&) const = default;
};

// A message in the outbox.
struct Queued {
  std::int64_t id = 0;
  Outgoing message;
  Seconds created_at = 0;
  int attempts = 0;
};

// Adds a message, to be sent from now on. Fails with telegram::Outbox::add.
Result<void> queue_message(db::Executor& exec, const Outgoing& message, Seconds now);

// The first waiting message of each chat whose next try is due at `now`, oldest first, at
// most `limit`: a chat's messages go out in the order they were queued. Fails with
// telegram::Outbox::get.
Result<std::vector<Queued>> due_messages(db::Executor& exec, Seconds now, std::size_t limit);

// When the next first message of a chat becomes due; none for an empty outbox.
Result<std::optional<Seconds>> next_due(db::Executor& exec);

// Removes a message that was sent or given up. Fails with telegram::Outbox::remove.
Result<void> remove_message(db::Executor& exec, std::int64_t id);

// Records a failed try and holds the chat's messages back until `next_try_at`. Fails with
// telegram::Outbox::postpone.
Result<void> postpone_message(db::Executor& exec, std::int64_t id, int attempts,
                              Seconds next_try_at);

}  // namespace tolvane::telegram::model
