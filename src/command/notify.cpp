// Delivery to subscribers, several sends in flight; a failed send only ever deactivates an
// unreachable one.
#include "command/notify.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "telegram/delivery.hpp"
#include "telegram/send_failure.hpp"

namespace tolvane::command {
namespace {

constexpr std::string_view unreached_context = "No subscriber could be reached.";

}  // namespace

std::string subscriber_name(const telegram::model::Subscriber& subscriber) {
  if (!subscriber.username || subscriber.username->empty()) return std::to_string(subscriber.id);
  return fmt::format("{} ({})", *subscriber.username, subscriber.id);
}

namespace {

// Counts one ended send into `tally`, reports its failure and marks an unreachable subscriber.
void account(Tally& tally, Result<void>& sent, const telegram::model::Subscriber& subscriber,
             db::Executor& marking, const FailureReporter& reporter) {
  if (sent) {
    ++tally.sent;
    return;
  }
  const auto failure = telegram::read_send_failure(sent.error());
  tally.last_failure = sent.error();
  tally.last_reason = failure.reason;
  if (reporter) reporter(sent.error(), subscriber);
  // The cause is the wrapped text: the Bot API's reply body or the transport error.
  if (!is_unreachable(sent.error().message)) {
    if (failure.kind == telegram::FailureKind::Retryable) ++tally.retryable;
    return;
  }
  auto record = subscriber;
  // Deactivation is best effort: the notice must still reach the remaining subscribers.
  (void)telegram::model::Subscriber::unsubscribe(marking, record);
}

// The sends of one fan-out on `parallel` threads. Each thread takes the next subscriber in
// list order, and the sends start in that order too (a StartOrder); ended sends are accounted
// in list order by whichever thread completes the prefix, so reports read as a one-at-a-time
// run's would. Only sends ended but not yet accounted are held (at most about `parallel` of
// them when sends take similar time).
class Fanout {
 public:
  Fanout(const std::vector<telegram::model::Subscriber>& subscribers, const SendTo& send,
         db::Executor& marking, const FailureReporter& reporter)
      : subscribers_(subscribers), send_(send), marking_(marking), reporter_(reporter) {
    tally_.total = subscribers.size();
  }

  Tally run(std::size_t parallel) {
    std::vector<std::thread> threads;
    threads.reserve(parallel);
    for (std::size_t i = 0; i < parallel; ++i) threads.emplace_back([this] { work(); });
    for (auto& thread : threads) thread.join();
    return std::move(tally_);
  }

 private:
  void work() {
    for (;;) {
      std::size_t index = 0;
      {
        std::lock_guard lock(mutex_);
        if (next_ == subscribers_.size()) return;
        index = next_++;
      }
      auto sent = [&] {
        // Held until the send ends: a place left without a call must still let the next go.
        const telegram::StartOrder::Turn turn(order_, index);
        return send_(subscribers_[index].id);
      }();
      std::lock_guard lock(mutex_);
      ended_.emplace_back(index, std::move(sent));
      account_ended();
    }
  }

  // Accounts every ended send that follows the last accounted one without a gap.
  void account_ended() {
    for (;;) {
      const auto found = std::find_if(ended_.begin(), ended_.end(),
                                      [&](const auto& e) { return e.first == accounted_; });
      if (found == ended_.end()) return;
      account(tally_, found->second, subscribers_[accounted_], marking_, reporter_);
      ended_.erase(found);
      ++accounted_;
    }
  }

  const std::vector<telegram::model::Subscriber>& subscribers_;
  const SendTo& send_;
  db::Executor& marking_;
  const FailureReporter& reporter_;
  telegram::StartOrder order_;
  std::mutex mutex_;  // guards everything below, the reporter and the marking
  std::size_t next_ = 0;
  std::size_t accounted_ = 0;
  std::vector<std::pair<std::size_t, Result<void>>> ended_;
  Tally tally_;
};

}  // namespace

Tally send_to_subscribers(const std::vector<telegram::model::Subscriber>& subscribers,
                          const SendTo& send, db::Executor& marking,
                          const FailureReporter& reporter, std::size_t parallel) {
  parallel = std::min(std::max<std::size_t>(parallel, 1), subscribers.size());
  if (parallel > 1) return Fanout(subscribers, send, marking, reporter).run(parallel);
  Tally tally;
  tally.total = subscribers.size();
  for (const auto& subscriber : subscribers) {
    auto sent = send(subscriber.id);
    account(tally, sent, subscriber, marking, reporter);
  }
  return tally;
}

namespace {

// One fan-out of a message whose file every send after the first names by its file_id.
template <class Message, class Deliver>
Tally share_files(const Message& message,
                  const std::vector<telegram::model::Subscriber>& subscribers,
                  telegram::Delivery& delivery, db::Executor& marking,
                  const FailureReporter& reporter, std::size_t parallel, Deliver deliver) {
  telegram::SharedFiles files;
  return send_to_subscribers(
      subscribers, [&](std::int64_t chat_id) { return deliver(message, chat_id, delivery, files); },
      marking, reporter, parallel);
}

}  // namespace

Tally notify_subscribers(const telegram::FileMessage& message,
                         const std::vector<telegram::model::Subscriber>& subscribers,
                         telegram::Delivery& delivery, db::Executor& marking,
                         const FailureReporter& reporter, std::size_t parallel) {
  return share_files(message, subscribers, delivery, marking, reporter, parallel,
                     [](auto&... args) { return telegram::deliver_media_group(args...); });
}

Tally notify_subscribers(const telegram::LinkMessage& message,
                         const std::vector<telegram::model::Subscriber>& subscribers,
                         telegram::Delivery& delivery, db::Executor& marking,
                         const FailureReporter& reporter, std::size_t parallel) {
  return share_files(message, subscribers, delivery, marking, reporter, parallel,
                     [](auto&... args) { return telegram::deliver_document(args...); });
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
