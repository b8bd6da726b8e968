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

// One of telegram::send_media_group / send_document (or a test's own).
using SendOperation = std::function<Result<void>(telegram::Message, std::int64_t)>;

// Called with a failed send and the subscriber it was meant for; must not throw.
using FailureReporter =
    std::function<void(const Diagnostic& failure, const telegram::model::Subscriber& subscriber)>;

// Whether a failed send's cause text says the chat is gone or the user blocked the bot.
bool is_unreachable(std::string_view cause);

// Sends a copy of `message` to each subscriber in list order, one finished send before the
// next. A failed send is passed to `reporter` (when given); when its cause is unreachable the
// subscriber is unsubscribed on `marking` (a failure of that is discarded). Never fails.
void notify_subscribers(const telegram::Message& message,
                        const std::vector<telegram::model::Subscriber>& subscribers,
                        const SendOperation& send, db::Executor& marking,
                        const FailureReporter& reporter = nullptr);

// One send of `message` to its administrator chat; its failure is returned unchanged.
Result<void> send_to_admin(const telegram::Message& message, const SendOperation& send);

// command::get-monthly-data: the failure's short form under
// "Attempt to send stock beta CSV to subscriber {username}.".
Diagnostic beta_send_failed(const Diagnostic& failure, std::string_view username);

// The monthly beta notice's reporter: writes the report of beta_send_failed in `style` to
// `out` (standard error in production), without "Error: " and without an extra line break.
FailureReporter beta_send_reporter(std::ostream& out, RenderStyle style);

}  // namespace tolvane::command
