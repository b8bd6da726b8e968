// The market calendar: weekends by rule, other non-trading days from `market_closed_date`.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "date/date.hpp"

namespace tolvane::db {
class Pool;
}

namespace tolvane::market {

// One stored non-trading day.
struct ClosedDate {
  date::Date date;
  std::optional<std::string> description;
  bool operator==(const ClosedDate&) const = default;
};

// The answer of check_closed_date when the market is closed.
struct Closed {
  std::optional<std::string> reason;
  bool operator==(const Closed&) const = default;
};

// Closed with "Weekend" on Saturday and Sunday (the database is not touched); otherwise
// prunes the rows dated before `date` and answers closed with the stored reason when `date`
// has a row. None means open. Never fails: a failed prune or lookup counts as open.
std::optional<Closed> check_closed_date(db::Pool& pool, const date::Date& date);

// Records `date` as a non-trading day, replacing the reason of an existing row (an absent
// reason stores NULL). Fails with market::set_closed_dates.
Result<void> set_closed_dates(db::Pool& pool, const date::Date& date,
                              const std::optional<std::string>& reason);

// All stored days in ascending date order. Fails with market::get_closed_dates.
Result<std::vector<ClosedDate>> get_closed_dates(db::Pool& pool);

// Deletes the row of `date`; succeeds when there is none. Fails with market::remov_closed_date.
Result<void> remov_closed_date(db::Pool& pool, const date::Date& date);

// How a command that found the market closed on `date` stops: code get-daily-price, the
// reason (or "Unknow reason") as message, context "Market is closed on <date>".
Diagnostic market_closed(const date::Date& date, const Closed& closed);

}  // namespace tolvane::market
