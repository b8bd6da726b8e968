// What the server does with one decoded bot update: drop repeats, remember the update, and
// carry out its command or mark a user who blocked the bot.
#pragma once

#include <iosfwd>
#include <optional>

#include "date/date.hpp"
#include "settings/settings.hpp"
#include "telegram/model/update.hpp"
#include "telegram/model/update_log.hpp"

namespace tolvane::db {
class Pool;
}

namespace tolvane::telegram {
class Delivery;
}

namespace tolvane::telegram::model {

// How the webhook answers Telegram for one update.
enum class ReplyKind {
  Repeated,   // already handled: 200 without body
  NoCommand,  // new, without a recognised command: 200 without body
  Handled,    // a command or a block was carried out: 200 with an empty text body
  Failed,     // a database step of a command failed: 500 with an empty text body
};

// Handles one update: forgets updates handled more than 48 hours before `now`, checks and
// remembers this one (update_log.hpp), then carries out its command, its replies sent by
// `delivery`; `today` is the date a subscription is registered under. Blocking (SQLite, Bot API):
// call it off the I/O threads. Never fails otherwise than by returning Failed, after writing the
// failure's short form and a line break to `errors`; a failure to remember the update is such a
// failure, so that Telegram delivers it again.
ReplyKind handle_update(const Req& update, std::optional<Command> command,
                        const settings::TelegramSettings& telegram, Delivery& delivery,
                        db::Pool& pool, date::Date today, std::ostream& errors,
                        Seconds now = now_seconds());

// Whether anything follows once the update is remembered: a command, or a user who blocked
// the bot. When nothing does, carry_out returns NoCommand without touching anything.
bool needs_carrying_out(const Req& update, std::optional<Command> command);

// What follows once the update is remembered as new: its command, or NoCommand. Blocking like
// handle_update, and failing like it.
ReplyKind carry_out(const Req& update, std::optional<Command> command,
                    const settings::TelegramSettings& telegram, Delivery& delivery, db::Pool& pool,
                    date::Date today, std::ostream& errors);

}  // namespace tolvane::telegram::model
