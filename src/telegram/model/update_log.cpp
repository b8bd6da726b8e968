// The statements of the handled-update log, and its in-memory mirror.
#include "telegram/model/update_log.hpp"

#include <fmt/format.h>

#include <mutex>

#include "db/db.hpp"

namespace tolvane::telegram::model {

namespace {

// A conflict on the primary key is a repeat: the row stays as it was, nothing is changed.
constexpr std::string_view remember_sql =
    "INSERT OR IGNORE INTO `telegram_update` ( `last_id` , `handled_at` ) VALUES ($1, $2)";
// Deletes strictly older than the cutoff while recent_sql keeps `handled_at` >= the cutoff, so a
// row exactly at the cutoff is neither pruned nor skipped.
constexpr std::string_view prune_sql = "DELETE FROM `telegram_update` WHERE `handled_at` < $1";
// Newest first, so the LIMIT keeps the most recent rows; recent_updates reverses them afterwards.
constexpr std::string_view recent_sql =
    "SELECT `last_id` , `handled_at` FROM `telegram_update` WHERE `handled_at` >= $1 "
    "ORDER BY `handled_at` DESC LIMIT $2";

Diagnostic remember_failed(std::uint32_t id, const Diagnostic& cause) {
  return Diagnostic::make("telegram::Update::remember", cause.message)
      .wrap(fmt::format("Remember update {} in database", id));
}

Diagnostic prune_failed(Seconds cutoff, const Diagnostic& cause) {
  return Diagnostic::make("telegram::Update::prune", cause.message)
      .wrap(fmt::format("Forget updates handled before {}", cutoff));
}

Diagnostic recent_failed(const Diagnostic& cause) {
  return Diagnostic::make("telegram::Update::get", cause.message)
      .wrap("Get handled updates from database");
}

}  // namespace

// Truncated to whole seconds, the unit stored in `handled_at`.
Seconds now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Result<bool> remember_update(db::Executor& exec, std::uint32_t update_id, Seconds now) {
  auto changed = exec.execute(remember_sql, {update_id, now});
  if (!changed) return remember_failed(update_id, changed.error());
  // INSERT OR IGNORE changes one row for a new id and none for a repeat.
  return *changed == 1;
}

Result<std::uint64_t> prune_updates(db::Executor& exec, Seconds now) {
  // With now = 200000, the cutoff is 200000 - 172800 = 27200.
  const Seconds cutoff = now - keep_handled;
  auto forgotten = exec.execute(prune_sql, {cutoff});
  if (!forgotten) return prune_failed(cutoff, forgotten.error());
  return *forgotten;
}

Result<std::vector<HandledUpdate>> recent_updates(db::Executor& exec, Seconds now,
                                                  std::size_t limit) {
  auto rows = exec.all(recent_sql, {now - keep_handled, static_cast<std::int64_t>(limit)},
                       [](const db::Row& row) {
                         return HandledUpdate{row.u32(0), row.integer(1)};
                       });
  if (!rows) return recent_failed(rows.error());
  // Reversed into handled order, which HandledIds::add expects.
  std::vector<HandledUpdate> oldest_first(rows->rbegin(), rows->rend());
  return oldest_first;
}

bool HandledIds::contains(std::uint32_t id, Seconds now) const {
  std::shared_lock lock(mutex_);
  const auto found = handled_at_.find(id);
  // A stale entry counts as absent before it is evicted: handled at 1000, it is still found at now
  // = 173800 but not at 173801.
  return found != handled_at_.end() && found->second >= now - keep_handled;
}

void HandledIds::add(const std::vector<HandledUpdate>& handled) {
  std::unique_lock lock(mutex_);
  for (const auto& [id, at] : handled) {
    // On an existing id, insert_or_assign updates the time but reports no insertion, so order_
    // never holds an id twice.
    if (!handled_at_.insert_or_assign(id, at).second) continue;  // already known: keep its place
    order_.push_back(id);
  }
  // Evicts from the front, the oldest; a capacity of 0 empties both containers.
  while (order_.size() > capacity_) {
    handled_at_.erase(order_.front());
    order_.pop_front();
  }
}

std::size_t HandledIds::size() const {
  std::shared_lock lock(mutex_);
  return order_.size();
}

}  // namespace tolvane::telegram::model
