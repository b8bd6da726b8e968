// The bot commands (subscribe, unsubscribe, the beta values reply, help) and a user's
// blocking of the bot, as rows changed and messages queued in one transaction.
#include "telegram/model/handle.hpp"

#include <string>
#include <vector>

#include "cse/csv.hpp"
#include "cse/model/beta.hpp"
#include "db/db.hpp"
#include "telegram/message.hpp"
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

// Written plainly and escaped when queued, so no reserved character is ever missed.
std::string help_text() {
  std::string text = "Commands:";
  for (const auto& row : bot_commands())
    if (!row.help.empty()) text += "\n" + std::string(row.help);
  return escape_markdown_plain(text);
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
  const auto before = TRY(Subscriber::find(tx, sender.id));
  const Subscriber subscriber{sender.id,       sender.first_name, sender.last_name,
                              sender.username, handling.today,    true};
  TRY(Subscriber::release_username(tx, subscriber));
  TRY(Subscriber::save(tx, subscriber));
  const auto stored = TRY(Subscriber::get(tx, sender.id));
  Messages messages{text_to(stored.id, "welcome", std::string(welcome_text))};
  if (!before || !before->active)
    messages.push_back(
        text_to(handling.telegram.adminid, "subscription notice", subscribed_notice(stored)));
  return messages;
}

// Only a subscriber who has not left has something to leave or to ask for.
Result<std::optional<Subscriber>> active_subscriber(db::Executor& tx, std::int64_t id) {
  auto stored = TRY(Subscriber::find(tx, id));
  if (stored && !stored->active) stored.reset();
  return stored;
}

Result<Messages> unsubscribe(db::Executor& tx, const Sender& sender) {
  auto stored = TRY(active_subscriber(tx, sender.id));
  if (!stored)
    return Messages{text_to(sender.id, "reply to /unsubscribe", std::string(not_subscribed_text))};
  TRY(Subscriber::unsubscribe(tx, *stored));
  return Messages{text_to(stored->id, "unsubscribe notice", std::string(unsubscribed_text))};
}

Result<Messages> beta_values(db::Executor& tx, const Sender& sender) {
  const auto stored = TRY(active_subscriber(tx, sender.id));
  if (!stored)
    return Messages{text_to(sender.id, "reply to /beta", std::string(not_subscribed_text))};
  const auto betas = TRY(cse::model::Beta::get(tx));
  if (betas.empty())
    return Messages{text_to(stored->id, "reply to /beta", std::string(no_betas_text))};
  return Messages{Outgoing{stored->id, "beta values", Method::MediaGroup,
                           escape_markdown(beta_caption), std::string(beta_file_name),
                           cse::build_beta_values_csv(betas)}};
}

Result<Messages> carry_out(db::Executor& tx, Command command, const Msg& message,
                           const Handling& handling) {
  switch (command) {
    case Command::Start:
    case Command::Subscribe:
      return subscribe(tx, message.from, handling);
    case Command::Unsubscribe:
      return unsubscribe(tx, message.from);
    case Command::BetaValues:
      return beta_values(tx, message.from);
    case Command::Help:
      return Messages{text_to(message.from.id, "help", help_text())};
  }
  return Messages{};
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
    return Handled{Outcome::Repeated, std::nullopt, false};
  if (command && update.message) {
    const auto messages = TRY(carry_out(transaction, *command, *update.message, handling));
    for (const auto& message : messages) TRY(queue_message(transaction, message, handling.now));
    return Handled{Outcome::Handled,
                   "Carried out /" + std::string(info(*command).name) + " for user " +
                       std::to_string(update.message->from.id),
                   !messages.empty()};
  }
  if (is_blocked_by_user(update)) {
    TRY(blocked(transaction, update.my_chat_member->chat.id));
    return Handled{Outcome::Handled, std::nullopt, false};
  }
  return Handled{Outcome::NoCommand, std::nullopt, false};
}

}  // namespace tolvane::telegram::model
