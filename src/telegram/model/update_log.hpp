// The log of handled bot updates: table `telegram_update` keeps one row per update handled in
// the last 48 hours, so an update is a repeat exactly when its id is there. Telegram delivers
// the updates of different chats over several connections at once, so ids arrive out of order;
// it keeps an update for at most 24 hours, so 48 hours of ids catch every redelivery.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace tolvane::db {
class Executor;
}

namespace tolvane::telegram::model {

// Seconds since the Unix epoch: the unit of `handled_at`.
using Seconds = std::int64_t;

inline constexpr Seconds keep_handled = 48 * 60 * 60;

// The wall clock in the unit above.
Seconds now_seconds();

// Checks and remembers one update in one statement: true when the id was new and is now
// stored as handled at `now`, false when it was handled before. Run inside the transaction
// that must commit before the update is answered. Fails with telegram::Update::remember /
// "Remember update {id} in database".
Result<bool> remember_update(db::Executor& exec, std::uint32_t update_id, Seconds now);

// Forgets the updates handled more than keep_handled before `now`; returns how many.
// Fails with telegram::Update::prune / "Forget updates handled before {cutoff}".
Result<std::uint64_t> prune_updates(db::Executor& exec, Seconds now);

struct HandledUpdate {
  std::uint32_t id = 0;
  Seconds handled_at = 0;
};

// The updates handled within keep_handled of `now`, oldest first, at most `limit` of the
// newest. Fails with telegram::Update::get / "Get handled updates from database".
Result<std::vector<HandledUpdate>> recent_updates(db::Executor& exec, Seconds now,
                                                  std::size_t limit);

// The newest handled ids in memory, so a repeat can be answered without the database.
//
// It holds the ids the table holds (no more, but for the moment explained below), and this
// relies on three things: an update's id enters it only after the commit that stored it; it
// leaves no later than the table forgets it (an entry older than keep_handled counts as
// absent); and nothing else deletes rows from `telegram_update` (this server is its only
// writer: the cli never touches it, and one server serves one database). The one exception is
// a question answered at once: its id enters before the batch that stores it commits, since
// answering it twice would do no harm. An id that is not here may still be in the table: the
// caller then asks the database. Safe to use from any thread.
class HandledIds {
 public:
  explicit HandledIds(std::size_t capacity) : capacity_(capacity) {}

  // Whether `id` was handled within keep_handled of `now`.
  bool contains(std::uint32_t id, Seconds now) const;
  // Adds ids just committed, in handled order; the oldest leave beyond the capacity.
  void add(const std::vector<HandledUpdate>& handled);
  std::size_t size() const;
  std::size_t capacity() const { return capacity_; }

 private:
  std::size_t capacity_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::uint32_t, Seconds> handled_at_;
  std::deque<std::uint32_t> order_;  // oldest first
};

}  // namespace tolvane::telegram::model
