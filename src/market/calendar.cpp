// The market calendar over the table `market_closed_date`. Its statements run on the pool
// outside any transaction, each on its own.
#include "market/calendar.hpp"

#include "db/db.hpp"

namespace tolvane::market {

namespace {

constexpr std::string_view weekend = "Weekend";
constexpr std::string_view unknown_reason = "Unknow reason";
constexpr std::string_view closed_code = "get-daily-price";
constexpr std::string_view closed_context = "Market is closed on ";

constexpr std::string_view prune_sql = "DELETE FROM `market_closed_date` WHERE `date` < $1";
constexpr std::string_view lookup_sql =
    "SELECT `description` FROM `market_closed_date` WHERE `date` = $1";
constexpr std::string_view update_sql =
    "UPDATE `market_closed_date` SET `description` = $2 WHERE `date` = $1";
constexpr std::string_view insert_sql =
    "INSERT INTO `market_closed_date` (`date`, `description`) VALUES ($1, $2)";
constexpr std::string_view list_sql =
    "SELECT `date`, `description` FROM `market_closed_date` ORDER BY `date` ASC";
constexpr std::string_view remove_sql = "DELETE FROM `market_closed_date` WHERE `date` = $1";

std::optional<std::string> read_description(const db::Row& row) {
  return row.optional(0, &db::Row::text);
}

}  // namespace

std::optional<Closed> check_closed_date(db::Pool& pool, const date::Date& date) {
  if (date::is_weekend(date)) return Closed{std::string(weekend)};
  const std::string day = date::format_date(date);
  // The prune only tidies the table; whether it worked does not change the answer.
  (void)pool.execute(prune_sql, {day});
  auto row = pool.one(lookup_sql, {day}, read_description);
  // A failed lookup (locked database, unreadable value) is taken as open, by design.
  if (!row) return std::nullopt;
  return Closed{std::move(*row)};
}

Result<void> set_closed_dates(db::Pool& pool, const date::Date& date,
                              const std::optional<std::string>& reason) {
  const std::string day = date::format_date(date);
  // A failed lookup is treated like a missing row: the insert then reports the real problem.
  const bool exists = pool.one(lookup_sql, {day}, read_description).ok();
  auto written =
      exists ? pool.execute(update_sql, {day, reason}) : pool.execute(insert_sql, {day, reason});
  if (!written) return Diagnostic::make("market::set_closed_dates", written.error().message);
  return {};
}

Result<std::vector<ClosedDate>> get_closed_dates(db::Pool& pool) {
  auto rows = pool.all(list_sql, {}, [](const db::Row& row) {
    const std::string text = row.text(0);
    const auto day = date::parse_date(text);
    if (!day) throw core::DecodeError("invalid date \"" + text + "\" in column `date`");
    return ClosedDate{*day, row.optional(1, &db::Row::text)};
  });
  if (!rows) return Diagnostic::make("market::get_closed_dates", rows.error().message);
  return std::move(*rows);
}

Result<void> remov_closed_date(db::Pool& pool, const date::Date& date) {
  auto removed = pool.execute(remove_sql, {date::format_date(date)});
  if (!removed) return Diagnostic::make("market::remov_closed_date", removed.error().message);
  return {};
}

Diagnostic market_closed(const date::Date& date, const Closed& closed) {
  return Diagnostic::make(closed_code, closed.reason.value_or(std::string(unknown_reason)))
      .wrap(std::string(closed_context) + date::format_date(date));
}

}  // namespace tolvane::market
