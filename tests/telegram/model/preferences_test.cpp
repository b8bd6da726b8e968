// Choices and watchlists on a real SQLite file: defaults, the announcement recipients of each
// choice, and what /forget leaves.
#include "telegram/model/preferences.hpp"

#include <gtest/gtest.h>

#include "db/db.hpp"
#include "support/scratch_db.hpp"

namespace tolvane::telegram::model {
namespace {

using namespace std::chrono;

class Preferences : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::int64_t id = 1; id <= 5; ++id) {
      Subscriber s{id, "U" + std::to_string(id), "", std::nullopt, 2026y / December / 1d, true};
      ASSERT_TRUE(Subscriber::create(pool, s));
      active.push_back(s);
    }
  }

  std::vector<std::int64_t> recipients(std::string_view symbol) {
    auto list = report_recipients(pool, active, symbol);
    if (!list) throw std::runtime_error(list.error().message);
    std::vector<std::int64_t> ids;
    for (const auto& s : *list) ids.push_back(s.id);
    return ids;
  }

  test::ScratchDb scratch;
  db::Pool& pool = scratch.pool();
  std::vector<Subscriber> active;
};

TEST_F(Preferences, NewSubscribersGetFilesAndAllReports) {
  EXPECT_EQ(*daily_choice(pool, 1), DailyChoice::files);
  EXPECT_EQ(*reports_choice(pool, 1), ReportsChoice::all);
  // No row: the defaults too.
  EXPECT_EQ(*daily_choice(pool, 99), DailyChoice::files);
  auto refused = pool.execute("UPDATE `subscriber` SET `daily` = 'weekly' WHERE `id` = 1");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("CHECK constraint failed"), std::string::npos);
}

TEST_F(Preferences, ReportRecipientsFollowEachChoice) {
  // 1: all (default); 2: watchlist with JKH.N0000; 3: watchlist with HNB.X0000;
  // 4: watchlist, empty; 5: off.
  ASSERT_TRUE(set_reports_choice(pool, 2, ReportsChoice::watchlist));
  ASSERT_TRUE(set_reports_choice(pool, 3, ReportsChoice::watchlist));
  ASSERT_TRUE(set_reports_choice(pool, 4, ReportsChoice::watchlist));
  ASSERT_TRUE(set_reports_choice(pool, 5, ReportsChoice::off));
  ASSERT_TRUE(watchlist_add(pool, 2, "JKH.N0000"));
  ASSERT_TRUE(watchlist_add(pool, 3, "HNB.X0000"));
  ASSERT_TRUE(watchlist_add(pool, 5, "JKH.N0000"));
  struct Row {
    const char* symbol;
    std::vector<std::int64_t> ids;
  };
  const Row rows[] = {
      {"JKH", {1, 2}},                      // a bare symbol matches its .N0000 line
      {"jkh.n0000", {1, 2}},                // the full symbol, any case
      {"JKH.X0000", {1}},    {"HNB", {1}},  // only the .N0000 line stands for a bare symbol
      {"HNB.X0000", {1, 3}}, {"COMB", {1}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.symbol);
    EXPECT_EQ(recipients(row.symbol), row.ids);
  }
  // An inactive subscriber is not in the list given, whatever the choice.
  active.erase(active.begin());
  EXPECT_EQ(recipients("JKH"), std::vector<std::int64_t>{2});
}

TEST_F(Preferences, ForgetDeletesTheWatchlistEvenWithoutForeignKeys) {
  ASSERT_TRUE(watchlist_add(pool, 1, "JKH.N0000"));
  ASSERT_TRUE(watchlist_add(pool, 2, "JKH.N0000"));
  {
    // One connection on which foreign keys are off: ON DELETE CASCADE does nothing there.
    auto bare = db::Pool::open(scratch.path(), db::Pool::Options{.max_connections = 1});
    ASSERT_TRUE(bare);
    ASSERT_TRUE((*bare)->execute("PRAGMA foreign_keys = OFF"));
    EXPECT_TRUE(*forget_subscriber(**bare, 1));
  }
  EXPECT_FALSE(*forget_subscriber(pool, 1));
  const auto rows = pool.all("SELECT `subscriber` FROM `watchlist`", {},
                             [](const db::Row& r) { return r.integer(0); });
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, std::vector<std::int64_t>{2});
  // A watchlist row needs its subscriber.
  EXPECT_FALSE(watchlist_add(pool, 1, "JKH.N0000"));
}

}  // namespace
}  // namespace tolvane::telegram::model
