// The one writer of handled updates: a thread of its own that takes every update waiting and
// handles them all, in arrival order, in one BEGIN IMMEDIATE transaction: each update's repeat
// check, its id, its command's rows and its outgoing messages (the outbox) commit together or
// not at all. Only after the commit does anyone learn an outcome, so no update is answered as
// handled unless its effect is stored. One commit per batch (group commit), and no connection
// of ours ever waits on another for SQLite's write lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/reporter.hpp"
#include "date/date.hpp"
#include "settings/settings.hpp"
#include "telegram/model/outbox.hpp"
#include "telegram/model/update.hpp"
#include "telegram/model/update_log.hpp"

namespace tolvane::db {
class Pool;
}

namespace tolvane::httpd {

// What became of one submitted update; the webhook's reply follows from it alone.
enum class Outcome {
  Handled,    // stored with its command's effect and messages
  NoCommand,  // stored; nothing to carry out
  Repeated,   // handled before
  Failed,     // nothing stored (the cause is reported): Telegram must deliver it again
  Dropped,    // cancelled before its batch began: neither stored nor answered
  Busy,       // no room to wait: not stored, the client should retry later
};

class UpdateWriter {
 public:
  // The outcome, and for a command answered in the webhook's reply, that answer.
  using Done = std::function<void(Outcome, std::optional<telegram::model::Outgoing>)>;
  using Now = std::function<telegram::model::Seconds()>;
  // A flag the submitter sets when nobody waits for the answer any more (a reset stream).
  using Cancel = std::shared_ptr<const std::atomic<bool>>;

  struct Setup {
    std::shared_ptr<db::Pool> pool;
    std::shared_ptr<telegram::model::HandledIds> handled;
    settings::TelegramSettings telegram;
    std::function<date::Date()> today;
    Now now;
    Reporter& reporter;
    // Called on the writer thread after a commit that queued messages in the outbox.
    std::function<void()> queued;
    std::size_t capacity = 1000;  // updates that may wait at once
  };

  // Fills `handled` with what the table holds of the last 48 hours, then starts the thread.
  explicit UpdateWriter(Setup setup);
  // Decides every update still waiting, then ends the thread.
  ~UpdateWriter();
  UpdateWriter(const UpdateWriter&) = delete;
  UpdateWriter& operator=(const UpdateWriter&) = delete;

  // Queues an update and its command. `done` is called once, on the writer thread, after the
  // commit that decides it (or the failure that ends its batch); it must not block. Returns
  // false, without calling `done`, when `capacity` updates already wait.
  bool submit(telegram::model::Req update, std::optional<telegram::model::Command> command,
              Cancel cancel, Done done);
  // Stores the id of a question already answered with the next batch, and writes its log
  // line with the batch's lines (one write for all). Dropped, like any update, when
  // `capacity` updates already wait: Telegram's second delivery is then answered again.
  void remember(telegram::model::Req update, std::optional<std::string> log_line);

  // Whether the last batch could not be committed (a full disk, a read-only file, a lock held
  // too long): the health check reports it until a batch commits again.
  bool failing() const { return failing_.load(std::memory_order_relaxed); }

 private:
  struct Job {
    telegram::model::Req update;
    std::optional<telegram::model::Command> command;
    Cancel cancel;
    Done done;  // none for a question already answered
    std::optional<std::string> log_line;
  };

  void run();
  void write(std::vector<Job>& batch);

  Setup setup_;
  telegram::model::Seconds last_prune_ = 0;
  std::atomic<bool> failing_{false};

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Job> waiting_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once everything above is ready
};

}  // namespace tolvane::httpd
