// Saving and loading daily stock lists on a real SQLite file.
#include "cse/model/stock.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "db/db.hpp"
#include "support/scratch_db.hpp"

namespace tolvane::cse::model {
namespace {

using namespace std::chrono;

constexpr date::Date kDay = 2026y / January / 14;

// Every field is set by position, including the optional ones. 12.3f is not exact in binary, which
// the stored-text test below shows.
Stock full_stock() {
  return {204,   "JOHN KEELLS HOLDINGS PLC", "JKH.N0000", 12.3f,    12.5f,      11.75f,
          -0.1f, -0.49019607843137,          1523,        10369407, 210503962.5};
}

// The optional fields keep their defaults, which are stored as NULL.
Stock bare_stock(std::string symbol, float price) {
  Stock s;
  s.id = 1;
  s.name = symbol + " PLC";
  s.symbol = std::move(symbol);
  s.price = price;
  s.change = 0.5f;
  s.percentage_change = 0.25;
  return s;
}

// The load has no order of its own; tests compare lists sorted by symbol.
std::vector<Stock> by_symbol(std::vector<Stock> stocks) {
  std::sort(stocks.begin(), stocks.end(),
            [](const Stock& a, const Stock& b) { return a.symbol < b.symbol; });
  return stocks;
}

class StockStore : public ::testing::Test {
 protected:
  // The text SQLite holds in a column of the row of `symbol` on kDay.
  std::optional<std::string> column(std::string_view name, std::string_view symbol) {
    // The symbol is bound as $1, but the column name is spliced into the SQL text, so name must be
    // a real column.
    auto value = database.pool().one(
        "SELECT `" + std::string(name) +
            "` FROM `daily_stock` WHERE `date` = '2026-01-14' AND "
            "`symbol` = $1",
        {symbol}, [](const db::Row& row) { return row.optional(0, &db::Row::text); });
    EXPECT_TRUE(value) << value.error().message;
    // nullopt comes back both for a NULL column and for a failed query, and the EXPECT above tells
    // the two apart.
    return value ? *value : std::nullopt;
  }

  std::int64_t row_count() {
    auto n = database.pool().one("SELECT COUNT(*) FROM `daily_stock`", {},
                                 [](const db::Row& row) { return row.integer(0); });
    EXPECT_TRUE(n) << n.error().message;
    // -1 on failure can never equal a real row count.
    return n ? *n : -1;
  }

  test::ScratchDb database;
};

// Values loaded back must equal the saved ones in every field, which holds only if each field is
// stored and read at its own width.
TEST_F(StockStore, SavedListLoadsBackAtTheFieldWidths) {
  const std::vector<Stock> stocks{full_stock(), bare_stock("A.N0000", 100)};
  ASSERT_TRUE(Stock::save(database.pool(), kDay, stocks));
  auto loaded = StockList::load(database.pool(), kDay);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(by_symbol(loaded->stocks), by_symbol(stocks));
}

// 12.3f widens to the double 12.300000190734863, which SQLite writes with 15 significant digits as
// "12.3000001907349". Whole real values get a ".0" suffix, the integer columns trades
// (tradevolume) and internal_id have none, and the date is stored as YYYY-MM-DD text.
TEST_F(StockStore, NumbersAreStoredAsSqliteWritesThem) {
  ASSERT_TRUE(
      Stock::save(database.pool(), kDay,
                  {full_stock(), bare_stock("A.N0000", 100), bare_stock("B.N0000", 12.5f)}));
  EXPECT_EQ(column("price", "JKH.N0000"), "12.3000001907349");
  EXPECT_EQ(column("price", "A.N0000"), "100.0");
  EXPECT_EQ(column("price", "B.N0000"), "12.5");
  EXPECT_EQ(column("trades", "JKH.N0000"), "1523");
  EXPECT_EQ(column("internal_id", "JKH.N0000"), "204");
  EXPECT_EQ(column("high", "A.N0000"), std::nullopt);
  EXPECT_EQ(column("turnover", "A.N0000"), std::nullopt);
  EXPECT_EQ(column("date", "A.N0000"), "2026-01-14");
}

// Saving the same day again updates the JKH row in place: the id, name and every value change, and
// nulls overwrite stored values. The A row, absent from the second list, stays, and the row count
// remains 2.
TEST_F(StockStore, SavingTheSameDayAgainUpdatesEachRow) {
  Stock changed = full_stock();
  changed.id = 205;
  changed.name = "JKH PLC";
  changed.price = 13.25f;
  changed.high = std::nullopt;
  changed.low = 13;
  changed.change = 0.95f;
  changed.percentage_change = 7.7;
  changed.tradevolume = 9;
  changed.sharevolume = std::nullopt;
  changed.turnover = 1.5;
  ASSERT_TRUE(Stock::save(database.pool(), kDay, {full_stock(), bare_stock("A.N0000", 1)}));
  ASSERT_TRUE(Stock::save(database.pool(), kDay, {changed}));

  EXPECT_EQ(row_count(), 2);
  auto loaded = StockList::load(database.pool(), kDay);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(by_symbol(loaded->stocks), by_symbol({changed, bare_stock("A.N0000", 1)}));
}

// The trigger refuses only BAD, the second stock in the list. A, saved before it, must not remain
// either, so the list is written all or nothing. The error names the stock that failed.
TEST_F(StockStore, OneFailingStockLeavesNoneOfTheList) {
  ASSERT_TRUE(database.pool().execute(
      "CREATE TRIGGER refuse_bad BEFORE INSERT ON `daily_stock` WHEN NEW.`symbol` = 'BAD' "
      "BEGIN SELECT RAISE(ABORT, 'BAD is refused'); END"));
  auto saved = Stock::save(database.pool(), kDay,
                           {bare_stock("A.N0000", 1), bare_stock("BAD", 2), bare_stock("C", 3)});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, "model::Stock::save");
  EXPECT_EQ(saved.error().context, "Save stock BAD to database");
  EXPECT_EQ(saved.error().message, "BAD is refused");
  EXPECT_EQ(row_count(), 0);
}

// A day without rows loads as an empty list, not an error.
TEST_F(StockStore, LoadOfADayWithoutRowsIsEmpty) {
  ASSERT_TRUE(Stock::save(database.pool(), kDay, {bare_stock("A.N0000", 1)}));
  auto loaded = StockList::load(database.pool(), 2026y / January / 13);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_TRUE(loaded->stocks.empty());
}

TEST_F(StockStore, UnreadableValueFailsTheLoad) {
  // The text 'n/a' in the price column makes the load fail as a whole.
  ASSERT_TRUE(database.pool().execute(
      "INSERT INTO `daily_stock` VALUES ('2026-01-14', 1, 'A', 'A', 'n/a', NULL, NULL, 0, 0, "
      "NULL, NULL, NULL)"));
  auto loaded = StockList::load(database.pool(), kDay);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().code, "model::StockList::load");
  EXPECT_EQ(loaded.error().context, "Load stock price list from database");
}

// Days are saved out of order. recent must pick the latest date and return only that day's stocks.
TEST_F(StockStore, RecentLoadsTheLatestDay) {
  ASSERT_TRUE(Stock::save(database.pool(), 2026y / January / 13, {bare_stock("OLD", 1)}));
  ASSERT_TRUE(Stock::save(database.pool(), kDay, {bare_stock("NEW", 2)}));
  ASSERT_TRUE(Stock::save(database.pool(), 2025y / December / 31, {bare_stock("OLDER", 3)}));
  auto recent = StockList::recent(database.pool());
  ASSERT_TRUE(recent) << recent.error().message;
  EXPECT_EQ(recent->stocks, std::vector<Stock>{bare_stock("NEW", 2)});
}

// An empty table makes recent fail, unlike load of a day without rows.
TEST_F(StockStore, RecentOnAnEmptyTableFails) {
  auto recent = StockList::recent(database.pool());
  ASSERT_FALSE(recent);
  EXPECT_EQ(recent.error().code, "model::StockList::recent");
  EXPECT_EQ(recent.error().context, "Load recent stock price list from database");
}

}  // namespace
}  // namespace tolvane::cse::model
