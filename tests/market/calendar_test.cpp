/*
 * Tests the market calendar against a scratch database whose market_closed_date table maps a date
 * to an optional description. check_closed_date answers weekends itself and looks weekdays up in
 * the table, deleting rows dated before the day asked about. set_closed_dates inserts or replaces
 * a row, remov_closed_date deletes one, and get_closed_dates lists them. The fixture writes rows
 * with plain SQL and reads the whole table back as text, so each test compares the table's exact
 * state. Dropping the table drives the failure paths.
 */
#include "market/calendar.hpp"

#include <gtest/gtest.h>

#include "db/db.hpp"
#include "support/scratch_db.hpp"

namespace tolvane::market {
namespace {

using namespace std::chrono;

// Builds a date from plain numbers with the chrono year/month/day operators, so cases read as
// ymd(2026, 1, 17).
constexpr date::Date ymd(int y, unsigned m, unsigned d) {
  return year(y) / month(m) / day(d);
}

class Calendar : public ::testing::Test {
 protected:
  db::Pool& pool() { return scratch_.pool(); }

  // An ASSERT inside a void helper ends only the helper, not the calling test.
  void insert(const char* day, const std::optional<std::string>& description) {
    ASSERT_TRUE(pool().execute("INSERT INTO market_closed_date (date, description) VALUES ($1, $2)",
                               {day, description}));
  }

  // The table as "date=description" lines, NULL shown as "null".
  std::string rows() {
    auto all = pool().all(
        "SELECT date, description FROM market_closed_date ORDER BY date", {}, [](const db::Row& r) {
          // Each row becomes "date=description\n"; a NULL description prints as "null", which
          // keeps a stored NULL apart from any text.
          return r.text(0) + "=" + r.optional(1, &db::Row::text).value_or("null") + "\n";
        });
    EXPECT_TRUE(all);
    std::string out;
    for (const auto& line : *all) out += line;
    return out;
  }

  void drop_table() { ASSERT_TRUE(pool().execute("DROP TABLE market_closed_date")); }

 private:
  test::ScratchDb scratch_;
};

TEST_F(Calendar, WeekendsAreClosedWithoutTouchingTheTable) {
  insert("2026-01-01", "New year");
  // 2026-01-17 and 2026-01-18 are a Saturday and a Sunday.
  for (auto day : {ymd(2026, 1, 17), ymd(2026, 1, 18)}) {
    SCOPED_TRACE(date::format_date(day));
    EXPECT_EQ(check_closed_date(pool(), day), Closed{"Weekend"});
  }
  // The 2026-01-01 row survives, so a weekend check neither reads nor prunes the table.
  EXPECT_EQ(rows(), "2026-01-01=New year\n");
}

TEST_F(Calendar, WeekdayAnswersFromTheTableAndPrunesEarlierDays) {
  insert("2026-01-01", "New year");
  insert("2026-01-13", "Thai Pongal");
  insert("2026-01-14", std::nullopt);
  insert("2026-02-04", "Independence");

  // Monday 2026-01-12 has no row and so is open, yet the check still deletes the 2026-01-01 row
  // because it lies before that day.
  EXPECT_EQ(check_closed_date(pool(), ymd(2026, 1, 12)), std::nullopt);
  EXPECT_EQ(rows(), "2026-01-13=Thai Pongal\n2026-01-14=null\n2026-02-04=Independence\n");

  EXPECT_EQ(check_closed_date(pool(), ymd(2026, 1, 13)), Closed{"Thai Pongal"});
  // A row with a NULL description still means closed, just without a reason.
  EXPECT_EQ(check_closed_date(pool(), ymd(2026, 1, 14)), Closed{std::nullopt});
  // Asking about 01-14 removed the 01-13 row before it, while the 01-14 row itself stays.
  EXPECT_EQ(rows(), "2026-01-14=null\n2026-02-04=Independence\n");
}

// With the table gone the lookup fails, and that failure is reported as an open day rather than as
// an error.
TEST_F(Calendar, FailedLookupCountsAsOpen) {
  drop_table();
  EXPECT_EQ(check_closed_date(pool(), ymd(2026, 1, 13)), std::nullopt);
}

// Setting a date that already has a row replaces its description, even back to NULL, instead of
// adding a second row.
TEST_F(Calendar, SetInsertsThenReplacesTheReason) {
  ASSERT_TRUE(set_closed_dates(pool(), ymd(2025, 12, 25), "Christmas"));
  ASSERT_TRUE(set_closed_dates(pool(), ymd(2025, 12, 24), std::nullopt));
  EXPECT_EQ(rows(), "2025-12-24=null\n2025-12-25=Christmas\n");

  ASSERT_TRUE(set_closed_dates(pool(), ymd(2025, 12, 25), "Christmas Day"));
  ASSERT_TRUE(set_closed_dates(pool(), ymd(2025, 12, 24), "Eve"));
  EXPECT_EQ(rows(), "2025-12-24=Eve\n2025-12-25=Christmas Day\n");

  ASSERT_TRUE(set_closed_dates(pool(), ymd(2025, 12, 25), std::nullopt));
  EXPECT_EQ(rows(), "2025-12-24=Eve\n2025-12-25=null\n");
}

TEST_F(Calendar, ListsInAscendingDateOrder) {
  auto empty = get_closed_dates(pool());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // The dates go in out of order and one has no description, so the listing must sort by date and
  // keep that description as nullopt.
  for (auto day : {ymd(2026, 3, 1), ymd(2025, 12, 25), ymd(2026, 1, 1)})
    ASSERT_TRUE(set_closed_dates(
        pool(), day, day == ymd(2026, 1, 1) ? std::nullopt : std::optional<std::string>("x")));
  auto listed = get_closed_dates(pool());
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(*listed, (std::vector<ClosedDate>{{ymd(2025, 12, 25), "x"},
                                              {ymd(2026, 1, 1), std::nullopt},
                                              {ymd(2026, 3, 1), "x"}}));
}

TEST_F(Calendar, RemovesOneDayAndAcceptsAbsentOnes) {
  insert("2025-12-25", "Christmas");
  insert("2025-12-26", std::nullopt);
  // Removing a date that has no row still succeeds and leaves the table unchanged.
  ASSERT_TRUE(remov_closed_date(pool(), ymd(2025, 12, 31)));
  EXPECT_EQ(rows(), "2025-12-25=Christmas\n2025-12-26=null\n");
  ASSERT_TRUE(remov_closed_date(pool(), ymd(2025, 12, 25)));
  EXPECT_EQ(rows(), "2025-12-26=null\n");
}

TEST_F(Calendar, DatabaseFailuresCarryTheirCodeAndSqliteMessage) {
  drop_table();
  // The array's initialisers call each function right after the drop. The listing call is wrapped
  // in a lambda that reduces its Result to Result<void>, keeping the same error.
  struct Case {
    const char* code;
    Result<void> outcome;
  } cases[] = {
      {"market::set_closed_dates", set_closed_dates(pool(), ymd(2025, 12, 25), "x")},
      {"market::remov_closed_date", remov_closed_date(pool(), ymd(2025, 12, 25))},
      {"market::get_closed_dates",
       [&]() -> Result<void> {
         auto listed = get_closed_dates(pool());
         if (!listed) return std::move(listed).error();
         return {};
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    ASSERT_FALSE(c.outcome);
    EXPECT_EQ(c.outcome.error().code, c.code);
    EXPECT_EQ(c.outcome.error().message, "no such table: market_closed_date");
    EXPECT_EQ(c.outcome.error().context, std::nullopt);
    EXPECT_EQ(c.outcome.error().help, std::nullopt);
  }
}

TEST_F(Calendar, UnreadableStoredDateFailsTheListing) {
  insert("2025-12-25", "ok");
  insert("25/12/2026", "bad");
  auto listed = get_closed_dates(pool());
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().code, "market::get_closed_dates");
  EXPECT_NE(listed.error().message.find("25/12/2026"), std::string::npos) << listed.error().message;
}

// market_closed turns the stored reason into the message, puts "Unknow reason" in its place when
// there is none, and puts the date in the context.
TEST(MarketClosed, ReportsTheReasonOrUnknowReason) {
  struct Case {
    Closed closed;
    const char* message;
  } cases[] = {
      {Closed{"Weekend"}, "Weekend"},
      {Closed{"Poya day"}, "Poya day"},
      {Closed{std::nullopt}, "Unknow reason"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Diagnostic d = market_closed(ymd(2026, 1, 17), c.closed);
    EXPECT_EQ(d.code, "get-daily-price");
    EXPECT_EQ(d.message, c.message);
    EXPECT_EQ(d.context, "Market is closed on 2026-01-17");
    EXPECT_EQ(d.help, std::nullopt);
  }
}

}  // namespace
}  // namespace tolvane::market
