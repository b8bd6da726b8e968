// The fan-out of one prepared message to the subscribers, and the single send to the
// administrator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic.hpp"
#include "core/reporter.hpp"
#include "core/result.hpp"
#include "telegram/message.hpp"
#include "telegram/model/subscriber.hpp"
#include "telegram/send_failure.hpp"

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

// Whether a failure's cause marks its subscriber unreachable (telegram/send_failure.hpp).
using telegram::is_unreachable;

// How a subscriber is named in every report: "bob_x (6661234)", or the id alone when the
// subscriber has no user name.
std::string subscriber_name(const telegram::model::Subscriber& subscriber);

// How one fan-out went.
struct Tally {
  std::size_t sent = 0;
  std::size_t total = 0;
  // Failed sends that may go through later (transport failures, 429 after its retries, 5xx);
  // the others were refused for good or found the subscriber unreachable.
  std::size_t retryable = 0;
  std::optional<Diagnostic> last_failure;
  std::string last_reason;  // the last failure's cause in one line (Telegram's description)
};

// Calls `send` for each subscriber, started in list order, with up to `parallel` sends in
// flight (each on a thread of its own; 1: one finished send before the next, on this thread).
// A failed send is passed to `reporter` (when given), in list order whatever order the sends
// end in; when its cause is unreachable the subscriber is unsubscribed on `marking` (a failure
// of that is discarded). Never fails; the tally says how many were reached and whether the
// misses may go through later. `send` must be safe to call from several threads when
// `parallel` is above 1.
Tally send_to_subscribers(const std::vector<telegram::model::Subscriber>& subscribers,
                          const SendTo& send, db::Executor& marking,
                          const FailureReporter& reporter = nullptr, std::size_t parallel = 1);

// Sends `message` to each subscriber as send_to_subscribers does, its files uploaded (or its
// link given) by the first send that succeeds and named by their file_id after that; a linked
// document Telegram refuses is announced as a text (see telegram::deliver_document).
Tally notify_subscribers(const telegram::FileMessage& message,
                         const std::vector<telegram::model::Subscriber>& subscribers,
                         telegram::Delivery& delivery, db::Executor& marking,
                         const FailureReporter& reporter, std::size_t parallel);
Tally notify_subscribers(const telegram::LinkMessage& message,
                         const std::vector<telegram::model::Subscriber>& subscribers,
                         telegram::Delivery& delivery, db::Executor& marking,
                         const FailureReporter& reporter, std::size_t parallel);

// Sends a copy of `message` to each subscriber by `send` over `delivery`, one at a time, as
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

// The end of a fan-out: when any send failed, the line "Sent to N of M subscribers." on
// `reporter`; when there were subscribers and none was reached, a failure with `code` under
// "No subscriber could be reached." whose message is the last failure's cause, so that a
// revoked token or a Bot API outage never looks like success.
Result<void> conclude(const Tally& tally, std::string_view code, Reporter& reporter);

// The report of one failed send: `code`, the context `what` (a format text whose "{}" is the
// subscriber's name), the failure's short form and, as the last line, its cause (Telegram's
// description, or the transport's text naming the limit that ran out).
Diagnostic send_failed(const Diagnostic& failure, const telegram::model::Subscriber& subscriber,
                       std::string_view code, std::string_view what);

// A reporter that writes send_failed's report of each failed send to `out`.
FailureReporter send_failure_reporter(Reporter& out, std::string_view code, std::string_view what);

// One send of `message` to its administrator chat over `delivery`; its failure is returned
// unchanged.
template <class Message>
Result<void> send_to_admin(const Message& message, SendOperation<Message> send,
                           telegram::Delivery& delivery) {
  return send(message, message.bot.adminid, delivery);
}

}  // namespace tolvane::command
