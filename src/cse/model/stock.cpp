// Storing and loading the daily stock price lists.
#include "cse/model/stock.hpp"

#include <fmt/format.h>

#include <string_view>

#include "db/db.hpp"

namespace tolvane::cse::model {
namespace {

// A row's key is the day and the symbol; upsert chooses update or insert by whether this lookup
// finds a row.
constexpr std::string_view kLookup =
    "SELECT `symbol` FROM `daily_stock` WHERE `date` = $1 AND `symbol` = $2";
// The key sits in $1 and $2 and the values in $3..$12, matching the order of the update's
// arguments in upsert.
constexpr std::string_view kUpdate =
    "UPDATE `daily_stock` SET `internal_id` = $3 , `name` = $4 , `price` = $5 , `high` = $6 , "
    "`low` = $7 , `change` = $8 , `change_pcnt` = $9 , `trades` = $10 , `shares` = $11 , "
    "`turnover` = $12 WHERE `date` = $1 AND `symbol` = $2";
constexpr std::string_view kInsert =
    "INSERT INTO `daily_stock` ( `date` , `internal_id` , `name` , `symbol` , `price` , "
    "`high` , `low` , `change` , `change_pcnt` , `trades` , `shares` , `turnover` ) VALUES "
    "($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)";
// There is no ORDER BY, so the list comes in the order SQLite returns it, unlike Market's
// symbol-ordered read.
constexpr std::string_view kLoad =
    "SELECT `internal_id` , `name` , `symbol` , `price` , `high` , `low` , `change` , "
    "`change_pcnt` , `trades` , `shares` , `turnover` FROM `daily_stock` WHERE `date` = $1";
constexpr std::string_view kLatestDate = "SELECT MAX(`date`) FROM `daily_stock`";

Diagnostic save_failed(std::string_view symbol, const Diagnostic& cause) {
  return Diagnostic::make("model::Stock::save", cause.message)
      .wrap(fmt::format("Save stock {} to database", symbol));
}

Diagnostic load_failed(const Diagnostic& cause) {
  return Diagnostic::make("model::StockList::load", cause.message)
      .wrap("Load stock price list from database");
}

Diagnostic recent_failed(const Diagnostic& cause) {
  return Diagnostic::make("model::StockList::recent", cause.message)
      .wrap("Load recent stock price list from database");
}

// The first monthly run on a new database: the beta values are asked for the stocks of the
// latest price list, which only get-daily-price (or update) stores.
Diagnostic none_stored() {
  // A missing list gets its own diagnostic, distinct from a database failure, so the user learns
  // which command stores a first list.
  return Diagnostic::make("model::StockList::recent", "No price list is stored yet",
                          "Run `tolvane get-daily-price` first: the beta values are fetched for "
                          "the stocks of the latest stored price list.")
      .wrap("Load recent stock price list from database");
}

Result<void> upsert(db::Executor& tx, const std::string& date, const Stock& s) {
  auto found = tx.one(kLookup, {date, s.symbol}, [](const db::Row&) { return true; });
  // A failed lookup counts as "not stored yet": the insert then shows any real fault.
  auto written =
      found ? tx.execute(kUpdate, {date, s.symbol, s.id, s.name, s.price, s.high, s.low, s.change,
                                   s.percentage_change, s.tradevolume, s.sharevolume, s.turnover})
            : tx.execute(kInsert, {date, s.id, s.name, s.symbol, s.price, s.high, s.low, s.change,
                                   s.percentage_change, s.tradevolume, s.sharevolume, s.turnover});
  // Whichever statement ran, the failure names the stock that could not be written.
  if (!written) return save_failed(s.symbol, written.error());
  return {};
}


}  // namespace

Result<void> Stock::save(db::Pool& pool, const date::Date& date, const std::vector<Stock>& stocks) {
  const std::string day = date::format_date(date);
  // The transaction is started here, so every stock's upsert runs on it, and a TRY return at any
  // stock skips the commit.
  auto tx = TRY(db::start_transaction(pool));
  for (const Stock& stock : stocks) TRY(upsert(tx, day, stock));
  return db::commit_transaction(std::move(tx));
}

Result<StockList> StockList::load(db::Executor& executor, const date::Date& date) {
  // An empty result is a valid, empty list, not a failure.
  auto stocks = executor.all(kLoad, {date::format_date(date)}, read_stock);
  if (!stocks) return load_failed(stocks.error());
  return StockList{std::move(*stocks)};
}

Result<StockList> StockList::recent(db::Executor& executor) {
  // MAX(`date`) compares the stored date text; the fixed YYYY-MM-DD form that format_date writes
  // makes text order equal calendar order.
  auto latest = executor.one(kLatestDate, {}, [](const db::Row& row) -> std::optional<date::Date> {
    // MAX over an empty table is NULL: no price list is stored yet.
    if (row.is_null(0)) return std::nullopt;
    auto day = date::parse_date(row.text(0));
    if (!day) throw core::DecodeError("invalid date \"" + row.text(0) + "\" in daily_stock");
    return *day;
  });
  if (!latest) return recent_failed(latest.error());
  // The outer check covers the query; an empty inner optional means no list at all, which is
  // reported through none_stored rather than as an empty list.
  if (!*latest) return none_stored();
  return load(executor, **latest);
}

Stock read_stock(const db::Row& row) {
  Stock s;
  s.id = row.u32(0);
  s.name = row.text(1);
  s.symbol = row.text(2);
  // Columns 3, 6 and 7 are read as plain values; the columns that may be NULL go through
  // row.optional with the matching reader, so a NULL becomes an empty field.
  s.price = row.real32(3);
  s.high = row.optional(4, &db::Row::real32);
  s.low = row.optional(5, &db::Row::real32);
  s.change = row.real32(6);
  s.percentage_change = row.real(7);
  s.tradevolume = row.optional(8, &db::Row::u32);
  s.sharevolume = row.optional(9, &db::Row::u32);
  s.turnover = row.optional(10, &db::Row::real);
  return s;
}

}  // namespace tolvane::cse::model
