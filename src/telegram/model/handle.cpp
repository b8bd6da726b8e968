// The bot commands and a user's blocking of the bot, as rows changed, messages queued and the
// answer for the webhook reply, in one transaction; and the questions answered without one.
#include "telegram/model/handle.hpp"

#include <string>
#include <vector>

#include "cse/csv.hpp"
#include "cse/model/beta.hpp"
#include "db/db.hpp"
#include "telegram/message.hpp"
#include "telegram/model/answers.hpp"
#include "telegram/model/outbox.hpp"
#include "telegram/model/subscriber.hpp"

namespace tolvane::telegram::model {

namespace {

constexpr std::string_view welcome_text = "Welcome to Tolvane Service\\.";
constexpr std::string_view unsubscribed_text =
    "You have been unsubscribed from this service, and will not receive further market "
    "information updates\\.\n\n"
    "_You may /subscribe again in the future to continue using this service\\._";
constexpr std::string_view not_subscribed_text =
    "You are not subscribed\\. Send /subscribe to receive market updates\\.";
constexpr std::string_view no_betas_text =
    "No beta values are stored yet\\. They are sent to subscribers once they are\\.";
constexpr std::string_view beta_file_name = "beta-values.csv";
constexpr std::string_view beta_caption = "Beta values of each stock as of today.";

// What one command decided: its messages, in the order they go out.
using Messages = std::vector<Outgoing>;

Outgoing text_to(std::int64_t chat, std::string_view what, std::string text) {
  return Outgoing{chat, std::string(what), Method::Message, std::move(text), {}, {}};
}

// What a reply is called in log lines.
std::string what_of(Command command) {
  return "reply to /" + std::string(info(command).name);
}

// Written plainly and escaped once, so no reserved character is ever missed.
const std::string& help_text() {
  static const std::string escaped = [] {
    std::string text = "Commands:";
    for (const auto& row : bot_commands())
      if (!row.help.empty() && row.audience == Audience::Everyone)
        text += "\n" + std::string(row.help);
    return escape_markdown_plain(text);
  }();
  return escaped;
}

// The names travel in a plain form field: one backslash is MarkdownV2's escape there, and an
// unescaped "_" or "." in a name would make Telegram refuse the notice. The id tells apart
// users without a user name.
std::string subscribed_notice(const Subscriber& subscriber) {
  std::string notice = "User " + escape_markdown_plain(subscriber.first_name);
  if (!subscriber.last_name.empty()) notice += " " + escape_markdown_plain(subscriber.last_name);
  if (subscriber.username)
    notice += " \\(\\@" + escape_markdown_plain(*subscriber.username) + "\\)";
  return notice + " subscribed to the service\\. Id: " +
         escape_markdown_plain(std::to_string(subscriber.id));
}

// Saves the sender as an active subscriber; a user name that Telegram has since given to this
// sender is taken from the row that still holds it. The administrator hears of new and
// returning subscribers, not of a repeated /start.
Result<Messages> subscribe(db::Executor& tx, const Sender& sender, const Handling& handling) {
  const auto [before, name_held] = TRY(Subscriber::find_for(tx, sender.id, sender.username));
  const Subscriber subscriber{sender.id,       sender.first_name, sender.last_name,
                              sender.username, handling.today,    true};
  if (name_held) TRY(Subscriber::release_username(tx, subscriber));
  if (before)
    TRY(Subscriber::update(tx, subscriber));
  else
    TRY(Subscriber::create(tx, subscriber));
  Messages messages{text_to(subscriber.id, "welcome", std::string(welcome_text))};
  if (!before || !before->active)
    messages.push_back(
        text_to(handling.telegram.adminid, "subscription notice", subscribed_notice(subscriber)));
  return messages;
}

// Only a subscriber who has not left has something to leave or to ask for.
Result<std::optional<Subscriber>> active_subscriber(db::Executor& tx, std::int64_t id) {
  auto stored = TRY(Subscriber::find(tx, id));
  if (stored && !stored->active) stored.reset();
  return stored;
}

// What one command decided: messages for the outbox, and the answer for the webhook reply.
struct Decision {
  Messages messages;
  std::optional<Outgoing> answer;
};

Decision answer_with(std::int64_t chat, std::string_view what, std::string text) {
  return Decision{{}, text_to(chat, what, std::move(text))};
}

Decision not_subscribed(const Sender& sender, Command command) {
  return answer_with(sender.id, what_of(command), std::string(not_subscribed_text));
}

Result<Decision> unsubscribe(db::Executor& tx, const Sender& sender) {
  auto stored = TRY(active_subscriber(tx, sender.id));
  if (!stored) return not_subscribed(sender, Command::Unsubscribe);
  TRY(Subscriber::unsubscribe(tx, *stored));
  return Decision{{text_to(stored->id, "unsubscribe notice", std::string(unsubscribed_text))}, {}};
}

Result<Decision> beta_values(db::Executor& tx, const Sender& sender) {
  const auto stored = TRY(active_subscriber(tx, sender.id));
  if (!stored) return not_subscribed(sender, Command::BetaValues);
  const auto betas = TRY(cse::model::Beta::get(tx));
  if (betas.empty()) return answer_with(stored->id, "reply to /beta", std::string(no_betas_text));
  return Decision{
      {Outgoing{stored->id, "beta values", Method::MediaGroup, escape_markdown(beta_caption),
                std::string(beta_file_name), cse::build_beta_values_csv(betas)}},
      {}};
}

Result<Decision> chart(db::Executor& tx, const Msg& message) {
  const auto market = TRY(Market::latest(tx));
  auto drawn = TRY(answer_chart(tx, market, command_arguments(message)));
  if (auto* text = std::get_if<std::string>(&drawn))
    return answer_with(message.from.id, "reply to /chart", std::move(*text));
  auto& picture = std::get<Chart>(drawn);
  return Decision{{Outgoing{message.from.id, "chart", Method::Photo, std::move(picture.caption),
                            "chart.png", std::move(picture.png)}},
                  {}};
}

// The commands that change a subscriber's own rows: only an active subscriber has them.
Result<Decision> subscriber_command(db::Executor& tx, Command command, const Msg& message) {
  const Sender& sender = message.from;
  if (!TRY(active_subscriber(tx, sender.id))) return not_subscribed(sender, command);
  const std::string_view arguments = command_arguments(message);
  const std::string what = what_of(command);
  const auto market =
      command == Command::Watch || command == Command::Unwatch ? TRY(Market::latest(tx)) : Market();
  switch (command) {
    case Command::Watch:
      return answer_with(sender.id, what, TRY(watch(tx, market, sender.id, arguments)));
    case Command::Unwatch:
      return answer_with(sender.id, what, TRY(unwatch(tx, market, sender.id, arguments)));
    case Command::Daily:
      return answer_with(sender.id, what, TRY(choose_daily(tx, sender.id, arguments)));
    case Command::Reports:
      return answer_with(sender.id, what, TRY(choose_reports(tx, sender.id, arguments)));
    default:
      return Decision{};
  }
}

// The answer to a question that needs no more than the update and the market.
std::optional<Outgoing> from_market(const Market& market, Command command, const Msg& message) {
  const auto reply = [&](std::string text) {
    return std::optional<Outgoing>(text_to(message.from.id, what_of(command), std::move(text)));
  };
  switch (command) {
    case Command::Help:
      return reply(help_text());
    case Command::Price:
      return reply(answer_price(market, command_arguments(message)));
    case Command::Index:
      return reply(answer_index(market));
    case Command::Movers:
      return reply(answer_movers(market));
    default:
      return std::nullopt;
  }
}

// The answer to a question, none for an administrator's command from someone else.
Result<std::optional<Outgoing>> question(db::Executor& exec, const Market& market, Command command,
                                         const Msg& message,
                                         const settings::TelegramSettings& telegram) {
  if (answered_from(command) != Source::Database) return from_market(market, command, message);
  const Sender& sender = message.from;
  const auto reply = [&](std::string text) -> Result<std::optional<Outgoing>> {
    return std::optional<Outgoing>(text_to(sender.id, what_of(command), std::move(text)));
  };
  switch (command) {
    case Command::Watchlist:
      if (!TRY(active_subscriber(exec, sender.id))) return reply(std::string(not_subscribed_text));
      return reply(TRY(answer_watchlist(exec, market, sender.id)));
    case Command::Stats:
      // For anyone but the administrator it is no command: no reply, nothing logged.
      if (sender.id != telegram.adminid) return std::optional<Outgoing>();
      return reply(TRY(answer_stats(exec)));
    default:
      return std::optional<Outgoing>();
  }
}

Handled answered(std::optional<Outgoing> answer, Command command, const Msg& message) {
  if (!answer) return Handled{Outcome::NoCommand, std::nullopt, false, std::nullopt};
  return Handled{Outcome::Handled, command_log_line(command, message.from.id), false,
                 std::move(answer)};
}

Result<Decision> carry_out(db::Executor& tx, Command command, const Msg& message,
                           const Handling& handling) {
  if (only_reads(command)) {
    const auto market =
        answered_from(command) == Source::Update ? Market() : TRY(Market::latest(tx));
    return Decision{{}, TRY(question(tx, market, command, message, handling.telegram))};
  }
  switch (command) {
    case Command::Start:
    case Command::Subscribe:
      return Decision{TRY(subscribe(tx, message.from, handling)), {}};
    case Command::Unsubscribe:
      return unsubscribe(tx, message.from);
    case Command::BetaValues:
      return beta_values(tx, message.from);
    case Command::Chart:
      return chart(tx, message);
    case Command::Forget:
      return answer_with(message.from.id, "reply to /forget", TRY(forget(tx, message.from.id)));
    case Command::Watch:
    case Command::Unwatch:
    case Command::Daily:
    case Command::Reports:
      return subscriber_command(tx, command, message);
    default:  // the questions, above
      break;
  }
  return Decision{};
}

// A user who blocked the bot can no longer be sent to; there is nobody to tell.
Result<void> blocked(db::Executor& tx, std::int64_t chat_id) {
  auto stored = TRY(Subscriber::find(tx, chat_id));
  if (stored) TRY(Subscriber::unsubscribe(tx, *stored));
  return {};
}

}  // namespace

Result<Handled> handle_update(db::Executor& transaction, const Req& update,
                              std::optional<Command> command, const Handling& handling) {
  if (!TRY(remember_update(transaction, update.update_id, handling.now)))
    return Handled{Outcome::Repeated, std::nullopt, false, std::nullopt};
  if (command && update.message) {
    auto decided = TRY(carry_out(transaction, *command, *update.message, handling));
    for (const auto& message : decided.messages)
      TRY(queue_message(transaction, message, handling.now));
    if (decided.messages.empty() && !decided.answer)  // an administrator's command, not theirs
      return Handled{Outcome::NoCommand, std::nullopt, false, std::nullopt};
    return Handled{Outcome::Handled, command_log_line(*command, update.message->from.id),
                   !decided.messages.empty(), std::move(decided.answer)};
  }
  if (is_blocked_by_user(update)) {
    TRY(blocked(transaction, update.my_chat_member->chat.id));
    return Handled{Outcome::Handled, std::nullopt, false, std::nullopt};
  }
  return Handled{Outcome::NoCommand, std::nullopt, false, std::nullopt};
}

bool only_reads(Command command) {
  switch (command) {
    case Command::Help:
    case Command::Price:
    case Command::Index:
    case Command::Movers:
    case Command::Watchlist:
    case Command::Stats:
      return true;
    default:
      return false;
  }
}

Source answered_from(Command command) {
  switch (command) {
    case Command::Help:
      return Source::Update;
    case Command::Price:
    case Command::Index:
    case Command::Movers:
      return Source::Market;
    default:
      return Source::Database;
  }
}

Handled answer_from_market(const Market& market, const Msg& message, Command command) {
  return answered(from_market(market, command, message), command, message);
}

Result<Handled> answer_question(db::Executor& exec, const Market& market, const Msg& message,
                                Command command, const settings::TelegramSettings& telegram) {
  return answered(TRY(question(exec, market, command, message, telegram)), command, message);
}

std::string command_log_line(Command command, std::int64_t user) {
  return "Carried out /" + std::string(info(command).name) + " for user " + std::to_string(user);
}

}  // namespace tolvane::telegram::model
