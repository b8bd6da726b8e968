// The repeat check and remembering of bot updates, the bot commands (subscribe, unsubscribe,
// the beta values reply, help) and a user's blocking of the bot.
#include "telegram/model/handle.hpp"

#include <algorithm>
#include <ostream>
#include <string>

#include "cse/csv.hpp"
#include "cse/model/beta.hpp"
#include "date/date.hpp"
#include "db/db.hpp"
#include "telegram/message.hpp"
#include "telegram/model/subscriber.hpp"
#include "telegram/model/update_log.hpp"

namespace tolvane::telegram::model {

namespace {

constexpr std::string_view welcome_text = "Welcome to Tolvane Service\\.";
constexpr std::string_view unsubscribed_text =
    "You have been unsubscribed from this service, and will not receive further market "
    "information updates\\.\n\n"
    "_You may /subscribe again in the future to continue using this service\\._";
constexpr std::string_view not_subscribed_text =
    "You are not subscribed\\. Send /subscribe to receive market updates\\.";
// Written plainly and escaped when sent, so no reserved character is ever missed.
constexpr std::string_view help_text =
    "Commands:\n"
    "/start or /subscribe - receive the daily stock prices and index values, the monthly beta "
    "values and company announcements\n"
    "/unsubscribe - stop receiving them\n"
    "/beta - get the current beta values of each stock as a CSV file\n"
    "/help - show this list";
constexpr std::string_view beta_file_name = "beta-values.csv";
constexpr std::string_view beta_caption = "Beta values of each stock as of today.";

// A failed database step: its short form goes to standard error and Telegram gets a 500.
ReplyKind failed(const Diagnostic& diagnostic, std::ostream& errors) {
  errors << diagnostic.short_form() << '\n' << std::flush;
  return ReplyKind::Failed;
}

// Replies to users are best effort: a failed send changes nothing the user could retry, and
// a non-200 reply would make Telegram hold back this chat's later updates. The operator still
// learns of it: one line on standard error.
void send_best_effort(Result<void> sent, std::string_view what, std::int64_t chat,
                      std::ostream& errors) {
  if (sent) return;
  std::string cause = sent.error().message;
  std::replace(cause.begin(), cause.end(), '\n', ' ');
  errors << "Failed to send the " << what << " to chat " << chat << ": " << cause << '\n'
         << std::flush;
}

void reply(const settings::TelegramSettings& telegram, Delivery& delivery, std::string_view text,
           std::int64_t chat_id, std::string_view what, std::ostream& errors) {
  send_best_effort(
      deliver_message(TextMessage::create(telegram, std::string(text)), chat_id, delivery), what,
      chat_id, errors);
}

// The names travel in a plain form field: one backslash is MarkdownV2's escape there, and an
// unescaped "_" or "." in a name would make Telegram refuse the notice.
std::string subscribed_notice(const Subscriber& subscriber) {
  std::string notice = "User " + escape_markdown_plain(subscriber.first_name);
  if (!subscriber.last_name.empty()) notice += " " + escape_markdown_plain(subscriber.last_name);
  if (subscriber.username)
    notice += " \\(\\@" + escape_markdown_plain(*subscriber.username) + "\\)";
  return notice + " subscribed to the service\\.";
}

// Saves the sender as an active subscriber. A user name that Telegram has since given to this
// sender is taken from the row that still holds it, in the same transaction.
Result<void> register_sender(const Subscriber& subscriber, db::Pool& pool) {
  auto transaction = TRY(db::start_transaction(pool));
  TRY(Subscriber::release_username(transaction, subscriber));
  TRY(Subscriber::save(transaction, subscriber));
  return db::commit_transaction(std::move(transaction));
}

ReplyKind subscribe(const Sender& sender, const settings::TelegramSettings& telegram,
                    Delivery& delivery, db::Pool& pool, date::Date today, std::ostream& errors) {
  const Subscriber subscriber{
      sender.id, sender.first_name, sender.last_name, sender.username, today, true};
  if (auto saved = register_sender(subscriber, pool); !saved) return failed(saved.error(), errors);
  auto stored = Subscriber::get(pool, sender.id);
  if (!stored) return failed(stored.error(), errors);

  reply(telegram, delivery, welcome_text, stored->id, "welcome", errors);
  reply(telegram, delivery, subscribed_notice(*stored), telegram.adminid, "subscription notice",
        errors);
  return ReplyKind::Handled;
}

ReplyKind unsubscribe(const Sender& sender, const settings::TelegramSettings& telegram,
                      Delivery& delivery, db::Pool& pool, std::ostream& errors) {
  auto stored = Subscriber::get(pool, sender.id);
  // Someone who never subscribed has nothing to leave; nothing to report either.
  if (!stored) return ReplyKind::Handled;
  if (auto done = Subscriber::unsubscribe(pool, *stored); !done)
    return failed(done.error(), errors);
  reply(telegram, delivery, unsubscribed_text, stored->id, "unsubscribe notice", errors);
  return ReplyKind::Handled;
}

ReplyKind beta_values(const Sender& sender, const settings::TelegramSettings& telegram,
                      Delivery& delivery, db::Pool& pool, std::ostream& errors) {
  auto stored = Subscriber::find(pool, sender.id);
  if (!stored) return failed(stored.error(), errors);
  if (!*stored) {
    reply(telegram, delivery, not_subscribed_text, sender.id, "reply to /beta", errors);
    return ReplyKind::Handled;
  }
  auto betas = cse::model::Beta::get(pool);
  if (!betas) return failed(betas.error(), errors);
  FileMessage message = attach(FileMessage::create(telegram), cse::build_beta_values_csv(*betas),
                               std::string(beta_file_name), escape_markdown(beta_caption));
  send_best_effort(deliver_media_group(std::move(message), (*stored)->id, delivery), "beta values",
                   (*stored)->id, errors);
  return ReplyKind::Handled;
}

ReplyKind help(const Sender& sender, const settings::TelegramSettings& telegram, Delivery& delivery,
               std::ostream& errors) {
  reply(telegram, delivery, escape_markdown_plain(help_text), sender.id, "help", errors);
  return ReplyKind::Handled;
}

// A user who blocked the bot can no longer be sent to; there is nobody to tell.
ReplyKind blocked(std::int64_t chat_id, db::Pool& pool, std::ostream& errors) {
  auto stored = Subscriber::find(pool, chat_id);
  if (!stored) return failed(stored.error(), errors);
  if (!*stored) return ReplyKind::Handled;
  if (auto done = Subscriber::unsubscribe(pool, **stored); !done)
    return failed(done.error(), errors);
  return ReplyKind::Handled;
}

ReplyKind carry_out(Command command, const Msg& message, const settings::TelegramSettings& telegram,
                    Delivery& delivery, db::Pool& pool, date::Date today, std::ostream& errors) {
  switch (command) {
    case Command::Start:
    case Command::Subscribe:
      return subscribe(message.from, telegram, delivery, pool, today, errors);
    case Command::Unsubscribe:
      return unsubscribe(message.from, telegram, delivery, pool, errors);
    case Command::BetaValues:
      return beta_values(message.from, telegram, delivery, pool, errors);
    case Command::Help:
      return help(message.from, telegram, delivery, errors);
  }
  return ReplyKind::NoCommand;
}

}  // namespace

bool needs_carrying_out(const Req& update, std::optional<Command> command) {
  return (command && update.message) || is_blocked_by_user(update);
}

ReplyKind carry_out(const Req& update, std::optional<Command> command,
                    const settings::TelegramSettings& telegram, Delivery& delivery, db::Pool& pool,
                    date::Date today, std::ostream& errors) {
  if (command && update.message)
    return carry_out(*command, *update.message, telegram, delivery, pool, today, errors);
  if (is_blocked_by_user(update)) return blocked(update.my_chat_member->chat.id, pool, errors);
  return ReplyKind::NoCommand;
}

ReplyKind handle_update(const Req& update, std::optional<Command> command,
                        const settings::TelegramSettings& telegram, Delivery& delivery,
                        db::Pool& pool, date::Date today, std::ostream& errors, Seconds now) {
  // A failed prune only keeps old rows a little longer; the next update tries again.
  (void)prune_updates(pool, now);
  // Unless the update is stored, Telegram must deliver it again: a failure here is a 500.
  auto is_new = remember_update(pool, update.update_id, now);
  if (!is_new) return failed(is_new.error(), errors);
  if (!*is_new) return ReplyKind::Repeated;
  return carry_out(update, command, telegram, delivery, pool, today, errors);
}

}  // namespace tolvane::telegram::model
