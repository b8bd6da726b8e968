// Sequential delivery to subscribers; a failed send only ever deactivates an unreachable one.
#include "command/notify.hpp"

#include <fmt/format.h>

#include <string>

#include "telegram/send_failure.hpp"

namespace tolvane::command {
namespace {

constexpr std::string_view unreached_context = "No subscriber could be reached.";

}  // namespace

std::string subscriber_name(const telegram::model::Subscriber& subscriber) {
  if (!subscriber.username || subscriber.username->empty()) return std::to_string(subscriber.id);
  return fmt::format("{} ({})", *subscriber.username, subscriber.id);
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
    const auto failure = telegram::read_send_failure(sent.error());
    tally.last_failure = sent.error();
    tally.last_reason = failure.reason;
    if (reporter) reporter(sent.error(), subscriber);
    // The cause is the wrapped text: the Bot API's reply body or the transport error.
    if (!is_unreachable(sent.error().message)) {
      if (failure.kind == telegram::FailureKind::Retryable) ++tally.retryable;
      continue;
    }
    auto record = subscriber;
    // Deactivation is best effort: the notice must still reach the remaining subscribers.
    (void)telegram::model::Subscriber::unsubscribe(marking, record);
  }
  return tally;
}

Result<void> conclude(const Tally& tally, std::string_view code, Reporter& reporter) {
  if (tally.sent == tally.total) return {};
  reporter.line(fmt::format("Sent to {} of {} subscribers.", tally.sent, tally.total),
                Priority::Warning);
  if (tally.sent > 0) return {};
  const std::string cause = tally.last_failure ? tally.last_failure->message : std::string();
  return Diagnostic::make(code, cause).wrap(unreached_context);
}

Diagnostic send_failed(const Diagnostic& failure, const telegram::model::Subscriber& subscriber,
                       std::string_view code, std::string_view what) {
  std::string message = failure.short_form();
  // The cause goes last, where an operator's eye lands; a failure that is its own cause (a
  // message that could not be built) says it once.
  const auto reason = telegram::read_send_failure(failure).reason;
  if (!reason.empty() && reason != message) message += "\n" + reason;
  return Diagnostic::make(code, message)
      .wrap(fmt::format(fmt::runtime(what), subscriber_name(subscriber)));
}

FailureReporter send_failure_reporter(Reporter& out, std::string_view code, std::string_view what) {
  return [&out, code = std::string(code), what = std::string(what)](
             const Diagnostic& failure, const telegram::model::Subscriber& subscriber) {
    out.report(send_failed(failure, subscriber, code, what));
  };
}

}  // namespace tolvane::command
