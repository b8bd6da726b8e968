// The outbox's sender: a thread of its own that sends the messages the server queued, apart
// from request handling, so that no reply to Telegram ever waits for a send. Each chat's
// messages go out in order, paced by the Delivery's rules (30 a second, 429s waited out, one
// more try after a transient failure); a message leaves the outbox once the Bot API took it
// or refused it (4xx other than 429, logged). A failure in transport or a 5xx most often says
// the Bot API cannot be reached, not that one chat cannot: every send then pauses, the pause
// growing while the failures go on; after it the messages not yet tried go first, so one that
// keeps failing costs the rest a pause, never its own back-off. A failed message is tried
// again until a day has passed (then it is dropped, logged). What a stopped process left is
// sent by the next one.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/reporter.hpp"
#include "http/client.hpp"
#include "settings/settings.hpp"
#include "telegram/delivery.hpp"
#include "telegram/model/outbox.hpp"
#include "telegram/model/update_log.hpp"

namespace tolvane::db {
class Pool;
}

namespace tolvane::telegram::model {

class OutboxSender {
 public:
  using Clock = std::chrono::steady_clock;

  struct Setup {
    std::shared_ptr<db::Pool> pool;
    settings::TelegramSettings telegram;
    Reporter& reporter;
    std::function<Seconds()> now = now_seconds;
    http::Options http{};  // each request's limits (`abandon` is the sender's own), CA bundle
    Clock::duration pace = broadcast_pace;  // the least time between two sends
    Seconds first_backoff = 5;              // after the first failed try, doubling
    Seconds longest_backoff = 600;
    Seconds give_up_after = 24 * 60 * 60;
  };

  // Starts the thread, which first sends whatever the outbox holds.
  explicit OutboxSender(Setup setup);
  // stop() with no time left.
  ~OutboxSender();
  OutboxSender(const OutboxSender&) = delete;
  OutboxSender& operator=(const OutboxSender&) = delete;

  // New messages were committed: look at once rather than at the next due time.
  void wake();
  // Sends nothing more after the send in flight; returns at once.
  void request_stop();
  // Sends nothing more, lets the send in flight finish until `deadline` (then abandons it,
  // leaving its message in the outbox), and ends the thread. Later calls do nothing.
  void stop(Clock::time_point deadline);

 private:
  void run();
  // Sends one message and records what came of it; false when the Bot API could not be
  // reached, and sending waits until `resume_at_`.
  bool send(const Queued& queued);
  // Waits until `duration` passes, wake() or stop(); false once stopping.
  bool rest(std::chrono::milliseconds duration);

  Setup setup_;
  std::atomic<bool> abandon_{false};
  std::unique_ptr<Delivery> delivery_;
  int failures_ = 0;       // failed tries since the last send that got through
  Seconds resume_at_ = 0;  // no send before this while the Bot API cannot be reached
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool woken_ = false;
  bool finished_ = false;
  std::thread thread_;  // last: starts once everything above is ready
};

}  // namespace tolvane::telegram::model
