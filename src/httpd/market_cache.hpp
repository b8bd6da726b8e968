// The latest price list and index values held in memory for the questions, so that /price,
// /index and /movers are answered on the I/O thread without a query or a hop to the pool.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "core/result.hpp"
#include "cse/model/quote.hpp"

namespace tolvane::db {
class Executor;
}

namespace tolvane::httpd {

// Another process (the cli's daily run) writes the lists, so no change is announced here:
// a market older than `max_age` is read again, and a new list shows within that time.
class MarketCache {
 public:
  using Clock = std::chrono::steady_clock;
  using Market = std::shared_ptr<const cse::model::Market>;

  explicit MarketCache(Clock::duration max_age) : max_age_(max_age) {}

  // The market when it was read within max_age, else none. Safe from any thread.
  Market fresh() const;
  // The market read again unless another caller did so meanwhile; it blocks on the
  // database, so it runs on the blocking pool. Fails with the diagnostic of the read.
  Result<Market> reload(db::Executor& exec);

 private:
  const Clock::duration max_age_;
  mutable std::mutex mutex_;  // guards market_ and read_at_
  Market market_;
  Clock::time_point read_at_;
  std::mutex reading_;  // one read at a time: the callers that waited take its result
};

}  // namespace tolvane::httpd
