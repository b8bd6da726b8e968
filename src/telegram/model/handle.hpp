// What the server does with one decoded bot update: drop repeats, remember the newest id, and
// carry out the update's command or mark a user who blocked the bot.
#pragma once

#include <iosfwd>
#include <optional>

#include "date/date.hpp"
#include "settings/settings.hpp"
#include "telegram/model/update.hpp"

namespace tolvane::db {
class Pool;
}

namespace tolvane::telegram::model {

// How the webhook answers Telegram for one update.
enum class ReplyKind {
  Repeated,   // already handled: 200 without body
  NoCommand,  // new, without a recognised command: 200 without body
  Handled,    // a command or a block was carried out: 200 with an empty text body
  Failed,     // a database step of a command failed: 500 with an empty text body
};

// Handles one update; `today` is the date a subscription is registered under. Blocking
// (SQLite, Bot API): call it off the I/O threads. Never fails otherwise than by returning
// Failed, after writing the failure's short form and a line break to `errors`.
ReplyKind handle_update(const Req& update, std::optional<Command> command,
                        const settings::TelegramSettings& telegram, db::Pool& pool,
                        date::Date today, std::ostream& errors);

// Telegram restarts its numbering at a random value after a week without updates; an id this
// far below the stored one is such a restart, not a repeat.
inline constexpr std::uint32_t restart_distance = 1'000'000;

}  // namespace tolvane::telegram::model
