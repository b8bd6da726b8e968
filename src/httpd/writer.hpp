// The one writer of handled updates: a thread of its own that takes every update waiting,
// checks and remembers them all in one BEGIN IMMEDIATE transaction, commits once, and only
// then tells each update whether it is new. One commit per batch instead of one per update
// (group commit), and no connection of ours ever waits on another for SQLite's write lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "telegram/model/update_log.hpp"

namespace tolvane::db {
class Pool;
}

namespace tolvane::httpd {

enum class Remembered {
  New,       // stored by a commit that has happened: go on to its command
  Repeated,  // handled before
  Failed,    // not stored (the failure's short form is on the error stream): answer 500
  Dropped,   // cancelled before its batch began: neither stored nor answered
  Busy,      // no room to wait: not stored, the client should retry later
};

class UpdateWriter {
 public:
  using Done = std::function<void(Remembered)>;
  using Now = std::function<telegram::model::Seconds()>;
  // A flag the submitter sets when nobody waits for the answer any more (a reset stream).
  using Cancel = std::shared_ptr<const std::atomic<bool>>;

  // Fills `handled` with what the table holds of the last 48 hours, then starts the thread.
  // At most `capacity` updates wait at a time.
  UpdateWriter(std::shared_ptr<db::Pool> pool, std::shared_ptr<telegram::model::HandledIds> handled,
               std::ostream& errors, std::size_t capacity, Now now = telegram::model::now_seconds);
  // Decides every update still waiting, then ends the thread.
  ~UpdateWriter();
  UpdateWriter(const UpdateWriter&) = delete;
  UpdateWriter& operator=(const UpdateWriter&) = delete;

  // Queues an update. `done` is called once, on the writer thread, after the commit that
  // decides it (or the failure that ends its batch); it must not block. Returns false, without
  // calling `done`, when `capacity` updates already wait.
  bool submit(std::uint32_t update_id, Cancel cancel, Done done);

 private:
  struct Job {
    std::uint32_t update_id;
    Cancel cancel;
    Done done;
  };

  void run();
  void write(std::vector<Job>& batch);

  std::shared_ptr<db::Pool> pool_;
  std::shared_ptr<telegram::model::HandledIds> handled_;
  std::ostream& errors_;
  std::size_t capacity_;
  Now now_;
  telegram::model::Seconds last_prune_ = 0;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Job> waiting_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once everything above is ready
};

}  // namespace tolvane::httpd
