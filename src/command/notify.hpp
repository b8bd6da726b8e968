// The fan-out of one prepared message to the subscribers, and the single send to the
// administrator.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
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

// The send operation of one kind of message: telegram::send_media_group or send_document.
template <class Message>
using SendOperation = Result<void> (*)(Message, std::int64_t chat_id);

// Called with a failed send and the subscriber it was meant for; must not throw.
using FailureReporter =
    std::function<void(const Diagnostic& failure, const telegram::model::Subscriber& subscriber)>;

// Whether a failed send's cause text says the chat is gone or the user blocked the bot.
bool is_unreachable(std::string_view cause);

// Calls `send` for each subscriber in list order, one finished send before the next. A failed
// send is passed to `reporter` (when given); when its cause is unreachable the subscriber is
// unsubscribed on `marking` (a failure of that is discarded). Never fails.
void send_to_subscribers(const std::vector<telegram::model::Subscriber>& subscribers,
                         const SendTo& send, db::Executor& marking,
                         const FailureReporter& reporter = nullptr);

// Sends a copy of `message` to each subscriber by `send`, as send_to_subscribers does. The
// send operation must be the one of the message's kind.
template <class Message>
void notify_subscribers(const Message& message,
                        const std::vector<telegram::model::Subscriber>& subscribers,
                        SendOperation<Message> send, db::Executor& marking,
                        const FailureReporter& reporter = nullptr) {
  send_to_subscribers(
      subscribers, [&](std::int64_t chat_id) { return send(message, chat_id); }, marking, reporter);
}

// One send of `message` to its administrator chat; its failure is returned unchanged.
template <class Message>
Result<void> send_to_admin(const Message& message, SendOperation<Message> send) {
  return send(message, message.bot.adminid);
}

// command::get-monthly-data: the failure's short form under
// "Attempt to send stock beta CSV to subscriber {username}.".
Diagnostic beta_send_failed(const Diagnostic& failure, std::string_view username);

// The monthly beta notice's reporter: writes the report of beta_send_failed in `style` to
// `out` (standard error in production), without "Error: " and without an extra line break.
FailureReporter beta_send_reporter(std::ostream& out, RenderStyle style);

}  // namespace tolvane::command
