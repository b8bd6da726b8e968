// The market held for the questions, read again once it is older than its limit.
#include "httpd/market_cache.hpp"

namespace tolvane::httpd {

MarketCache::Market MarketCache::fresh() const {
  const std::lock_guard lock(mutex_);
  if (!market_ || Clock::now() - read_at_ >= max_age_) return nullptr;
  return market_;
}

Result<MarketCache::Market> MarketCache::reload(db::Executor& exec) {
  const std::lock_guard reading(reading_);
  if (auto market = fresh()) return market;
  const auto started = Clock::now();
  auto market = std::make_shared<const cse::model::Market>(TRY(cse::model::Market::latest(exec)));
  const std::lock_guard lock(mutex_);
  market_ = market;
  // Counted from before the read: a list committed during it shows at the next read.
  read_at_ = started;
  return Market(std::move(market));
}

}  // namespace tolvane::httpd
