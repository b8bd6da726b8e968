// The fan-out of one prepared message to the subscribers, and the single send to the
// administrator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string_view>
#include <vector>

#include "core/diagnostic.hpp"
#include "core/result.hpp"
#include "telegram/message.hpp"
#include "telegram/model/subscriber.hpp"

namespace tolvane::db {
class Executor;
}

namespace tolvane::command {

// One send of an already prepared message to the chat given.
using SendTo = std::function<Result<void>(std::int64_t chat_id)>;

// The send operation of one kind of message: telegram::deliver_media_group or deliver_document.
template <class Message>
using SendOperation = Result<void> (*)(Message, std::int64_t chat_id, telegram::Delivery&);

// Called with a failed send and the subscriber it was meant for; must not throw.
using FailureReporter =
    std::function<void(const Diagnostic& failure, const telegram::model::Subscriber& subscriber)>;

// Whether a failed send's cause text says the chat is gone or the user blocked the bot.
bool is_unreachable(std::string_view cause);

// How one fan-out went.
struct Tally {
  std::size_t sent = 0;
  std::size_t total = 0;
  std::optional<Diagnostic> last_failure;
};

// Calls `send` for each subscriber in list order, one finished send before the next. A failed
// send is passed to `reporter` (when given); when its cause is unreachable the subscriber is
// unsubscribed on `marking` (a failure of that is discarded). Never fails; the tally says how
// many were reached.
Tally send_to_subscribers(const std::vector<telegram::model::Subscriber>& subscribers,
                          const SendTo& send, db::Executor& marking,
                          const FailureReporter& reporter = nullptr);

// Sends a copy of `message` to each subscriber by `send` over `delivery`, as
// send_to_subscribers does. The send operation must be the one of the message's kind.
template <class Message>
Tally notify_subscribers(const Message& message,
                         const std::vector<telegram::model::Subscriber>& subscribers,
                         SendOperation<Message> send, telegram::Delivery& delivery,
                         db::Executor& marking, const FailureReporter& reporter = nullptr) {
  return send_to_subscribers(
      subscribers, [&](std::int64_t chat_id) { return send(message, chat_id, delivery); }, marking,
      reporter);
}

// The end of a fan-out: when any send failed, "Sent to N of M subscribers." and a line break
// on `err`; when there were subscribers and none was reached, a failure with `code` under
// "No subscriber could be reached." whose message is the last failure's cause, so that a
// revoked token or a Bot API outage never looks like success.
Result<void> conclude(const Tally& tally, std::string_view code, std::ostream& err);

// A reporter that writes, for each failed send, the report in `style` of a diagnostic with
// `code` under the context `what` (a format text whose "{}" is the user name, or the id of a
// subscriber without one) to `out`.
FailureReporter send_failure_reporter(std::ostream& out, RenderStyle style, std::string_view code,
                                      std::string_view what);

// One send of `message` to its administrator chat over `delivery`; its failure is returned
// unchanged.
template <class Message>
Result<void> send_to_admin(const Message& message, SendOperation<Message> send,
                           telegram::Delivery& delivery) {
  return send(message, message.bot.adminid, delivery);
}

// command::get-monthly-data: the failure's short form under
// "Attempt to send stock beta CSV to subscriber {username}.".
Diagnostic beta_send_failed(const Diagnostic& failure, std::string_view username);

// The monthly beta notice's reporter: writes the report of beta_send_failed in `style` to
// `out` (standard error in production), without "Error: " and without an extra line break.
FailureReporter beta_send_reporter(std::ostream& out, RenderStyle style);

}  // namespace tolvane::command
