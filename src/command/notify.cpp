// Sequential delivery to subscribers; a failed send only ever deactivates an unreachable one.
#include "command/notify.hpp"

#include <fmt/format.h>

#include <array>
#include <ostream>
#include <string>

namespace tolvane::command {
namespace {

// Telegram's replies for a chat that is gone, a user who blocked the bot, and chats that a
// bot may never start (rows made from group messages and bot senders).
constexpr std::array<std::string_view, 6> unreachable_phrases = {
    "Bad Request: chat not found",
    "USER_IS_BLOCKED",
    "bot was blocked by the user",
    "user is deactivated",
    "bot can't initiate conversation with a user",
    "bot can't send messages to bots",
};

constexpr std::string_view unreached_context = "No subscriber could be reached.";

}  // namespace

bool is_unreachable(std::string_view cause) {
  for (auto phrase : unreachable_phrases) {
    if (cause.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

Tally send_to_subscribers(const std::vector<telegram::model::Subscriber>& subscribers,
                          const SendTo& send, db::Executor& marking,
                          const FailureReporter& reporter) {
  Tally tally;
  tally.total = subscribers.size();
  for (const auto& subscriber : subscribers) {
    auto sent = send(subscriber.id);
    if (sent) {
      ++tally.sent;
      continue;
    }
    tally.last_failure = sent.error();
    if (reporter) reporter(sent.error(), subscriber);
    // The cause is the wrapped text: the Bot API's reply body or the transport error.
    if (!is_unreachable(sent.error().message)) continue;
    auto record = subscriber;
    // Deactivation is best effort: the notice must still reach the remaining subscribers.
    (void)telegram::model::Subscriber::unsubscribe(marking, record);
  }
  return tally;
}

Result<void> conclude(const Tally& tally, std::string_view code, std::ostream& err) {
  if (tally.sent == tally.total) return {};
  err << fmt::format("Sent to {} of {} subscribers.\n", tally.sent, tally.total) << std::flush;
  if (tally.sent > 0) return {};
  const std::string cause = tally.last_failure ? tally.last_failure->message : std::string();
  return Diagnostic::make(code, cause).wrap(unreached_context);
}

FailureReporter send_failure_reporter(std::ostream& out, RenderStyle style, std::string_view code,
                                      std::string_view what) {
  return [&out, style, code = std::string(code), what = std::string(what)](
             const Diagnostic& failure, const telegram::model::Subscriber& subscriber) {
    // A subscriber without a user name is named by id, as the monthly reporter does.
    const std::string name = subscriber.username.value_or(std::to_string(subscriber.id));
    auto report =
        Diagnostic::make(code, failure.short_form()).wrap(fmt::format(fmt::runtime(what), name));
    out << render(report, style);
    out.flush();
  };
}

Diagnostic beta_send_failed(const Diagnostic& failure, std::string_view username) {
  return Diagnostic::make("command::get-monthly-data", failure.short_form())
      .wrap(fmt::format("Attempt to send stock beta CSV to subscriber {}.", username));
}

FailureReporter beta_send_reporter(std::ostream& out, RenderStyle style) {
  return [&out, style](const Diagnostic& failure, const telegram::model::Subscriber& subscriber) {
    // A subscriber without a user name is named by the id.
    const std::string name = subscriber.username.value_or(std::to_string(subscriber.id));
    out << render(beta_send_failed(failure, name), style);
    out.flush();
  };
}

}  // namespace tolvane::command
