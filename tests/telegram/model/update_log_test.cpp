// The handled-update log: the migration that started it, and its in-memory mirror.
#include "telegram/model/update_log.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "db/connection.hpp"
#include "db/db.hpp"
#include "db/migrations.hpp"
#include "support/temp_dir.hpp"

namespace tolvane::telegram::model {
namespace {

// A database made before every update was kept holds one row, the newest id: it counts as
// handled when the migration runs, and is forgotten 48 hours later like any other.
TEST(UpdateLog, TheRowOfAnOlderDatabaseCountsAsHandledAtTheMigration) {
  test::TempDir dir;
  const std::string path = dir.file("database");
  {
    auto migrations = db::up_migrations(db::embedded_migrations());
    std::erase_if(migrations, [](const auto& m) { return m.version >= 20261217130000; });
    auto connection = db::Connection::open(path, std::chrono::milliseconds(5000));
    ASSERT_TRUE(connection);
    ASSERT_TRUE(db::run_migrations(**connection, migrations));
    ASSERT_TRUE((*connection)->exec("INSERT INTO telegram_update VALUES (500)"));
  }
  const Seconds before = now_seconds();
  auto pool = db::connect(path);
  ASSERT_TRUE(pool) << pool.error().message;
  const Seconds after = now_seconds();

  auto rows = recent_updates(**pool, after, 10);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].id, 500u);
  EXPECT_GE((*rows)[0].handled_at, before);
  EXPECT_LE((*rows)[0].handled_at, after);
  EXPECT_EQ(remember_update(**pool, 500, after).value(), false);
  EXPECT_EQ(prune_updates(**pool, after + keep_handled).value(), 0u);
  EXPECT_EQ(prune_updates(**pool, before + keep_handled + 1).value(), 1u);
  EXPECT_EQ(remember_update(**pool, 500, after).value(), true);
}

TEST(HandledIds, KnowsCommittedIdsFor48HoursAndTheNewestWithinItsCapacity) {
  HandledIds ids(3);
  const Seconds t = 1'765'000'000;
  ids.add({{10, t}, {30, t + 1}, {20, t + 2}});
  const struct {
    std::uint32_t id;
    Seconds now;
    bool known;
  } cases[] = {
      {10, t, true},
      {20, t, true},
      {30, t + keep_handled, true},
      {11, t, false},
      {10, t + keep_handled + 1, false},  // older than 48 hours: the table has forgotten it
      {20, t + keep_handled + 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " at " << c.now);
    EXPECT_EQ(ids.contains(c.id, c.now), c.known);
  }
  ids.add({{40, t + 3}, {20, t + 3}});  // 20 again: no second place
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_FALSE(ids.contains(10, t + 3));  // the oldest left for the newest
  EXPECT_TRUE(ids.contains(40, t + 3));
  EXPECT_TRUE(ids.contains(30, t + 3));
}

}  // namespace
}  // namespace tolvane::telegram::model
