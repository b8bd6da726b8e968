// What the server does with one decoded bot update, inside the transaction that remembers it:
// drop a repeat, or remember the update, carry out its command's database effect and queue
// the messages it sends in the outbox. Sending is the outbox sender's, never the handler's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "cse/model/quote.hpp"
#include "date/date.hpp"
#include "settings/settings.hpp"
#include "telegram/model/outbox.hpp"
#include "telegram/model/update.hpp"
#include "telegram/model/update_log.hpp"

namespace tolvane::db {
class Executor;
}

namespace tolvane::telegram::model {

// What handling an update reads besides the update: the administrator's chat, the date a
// subscription is registered under, and the time the update counts as handled at.
struct Handling {
  const settings::TelegramSettings& telegram;
  date::Date today;
  Seconds now;
};

enum class Outcome {
  Repeated,   // handled before: nothing changed
  NoCommand,  // new, remembered, nothing to carry out
  Handled,    // new, remembered, its command or a block carried out
};

struct Handled {
  Outcome outcome = Outcome::NoCommand;
  // For Handled: which command for which user, never the text.
  std::optional<std::string> log_line;
  bool queued = false;  // whether messages were added to the outbox
  // The reply that needs no result: it travels in the webhook's own HTTP reply.
  std::optional<Outgoing> answer;
};

// Handles one update with `transaction`, which the caller commits (or rolls back on failure,
// so that nothing of the update counts as handled and Telegram delivers it again): the repeat
// check and remembering (update_log.hpp), then the command's rows and its messages. Fails with
// the diagnostic of the database step that failed.
Result<Handled> handle_update(db::Executor& transaction, const Req& update,
                              std::optional<Command> command, const Handling& handling);

// Whether a command only reads, so that its answer may go out before its update is stored: a
// question answered twice (after a crash in between) does no harm.
bool only_reads(Command command);

// What a command that only reads is answered from: the update alone (/help), the market's
// latest lists, or the database besides (a subscriber's own rows, the statistics).
enum class Source { Update, Market, Database };
Source answered_from(Command command);

// The answers below are Handled with the answer for the webhook reply, or NoCommand for an
// administrator's command from someone else. They remember nothing: the caller has the update
// stored.

// Answers a question of Source::Update or Source::Market from `market`, the latest lists.
Handled answer_from_market(const cse::model::Market& market, const Msg& message, Command command);
// Answers any question, reading `exec` (any connection) where it must. Fails with the
// diagnostic of the database step that failed.
Result<Handled> answer_question(db::Executor& exec, const cse::model::Market& market,
                                const Msg& message, Command command,
                                const settings::TelegramSettings& telegram);

// The log line of a command carried out: which command for which user, never the text.
std::string command_log_line(Command command, std::int64_t user);

}  // namespace tolvane::telegram::model
