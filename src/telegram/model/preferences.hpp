// What each subscriber chose to receive, the stocks they follow, and forgetting a subscriber:
// the `daily` and `reports` columns of `subscriber` and the table `watchlist`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "telegram/model/subscriber.hpp"

namespace tolvane::db {
class Executor;
}

namespace tolvane::telegram::model {

// What the daily run sends: the two CSV documents (the default), one summary text, the
// documents then the summary, or nothing.
enum class DailyChoice { files, summary, both, off };
// Which announcements the intraday run sends: every one (the default), those of the
// watchlist's stocks, or none.
enum class ReportsChoice { all, watchlist, off };

// The stored word of a choice ("files", "watchlist", ...), and back; an unknown word (any
// letter case accepted) is none.
std::string_view name_of(DailyChoice choice);
std::string_view name_of(ReportsChoice choice);
std::optional<DailyChoice> parse_daily_choice(std::string_view word);
std::optional<ReportsChoice> parse_reports_choice(std::string_view word);

// At most this many stocks on one watchlist.
inline constexpr std::size_t watchlist_limit = 50;

// Each failure below carries the database's message under telegram::preferences and a
// context sentence naming the subscriber.

// The subscriber's choices; a subscriber without a row has the defaults.
Result<DailyChoice> daily_choice(db::Executor& exec, std::int64_t subscriber);
Result<ReportsChoice> reports_choice(db::Executor& exec, std::int64_t subscriber);
// Stores a choice in the subscriber's row (no row: nothing changes).
Result<void> set_daily_choice(db::Executor& exec, std::int64_t subscriber, DailyChoice choice);
Result<void> set_reports_choice(db::Executor& exec, std::int64_t subscriber, ReportsChoice choice);

// The daily choice of every active subscriber, by id.
Result<std::map<std::int64_t, DailyChoice>> daily_choices(db::Executor& exec);

// The subscriber's watchlist: full symbols in ascending order.
Result<std::vector<std::string>> watchlist(db::Executor& exec, std::int64_t subscriber);
// Adds a symbol; false when it was already there. The limit is the caller's to check.
Result<bool> watchlist_add(db::Executor& exec, std::int64_t subscriber, std::string_view symbol);
// Removes a symbol (compared without regard to case); false when it was not there.
Result<bool> watchlist_remove(db::Executor& exec, std::int64_t subscriber, std::string_view symbol);

// Of `active`, in its order, those who receive the announcement of a report on `symbol`:
// the ones whose choice is "all", and the ones whose choice is "watchlist" and whose
// watchlist holds the symbol (without regard to case; a bare symbol also as its ".N0000"
// line).
Result<std::vector<Subscriber>> report_recipients(db::Executor& exec,
                                                  const std::vector<Subscriber>& active,
                                                  std::string_view symbol);

// Deletes the subscriber's watchlist and row; false when there was no row.
Result<bool> forget_subscriber(db::Executor& exec, std::int64_t subscriber);

// The figures the administrator's /stats shows.
struct SubscriberStats {
  std::int64_t active = 0;
  std::int64_t inactive = 0;
  std::int64_t with_watchlist = 0;
  std::map<std::string, std::int64_t> daily;    // choice word -> subscribers, every word listed
  std::map<std::string, std::int64_t> reports;  // likewise
};
Result<SubscriberStats> subscriber_stats(db::Executor& exec);

}  // namespace tolvane::telegram::model
