// Saving the daily index values on a caller's transaction, on a real SQLite file.
#include "cse/model/index.hpp"

#include <gtest/gtest.h>

#include "db/db.hpp"
#include "support/scratch_db.hpp"

namespace tolvane::cse::model {
namespace {

using namespace std::chrono;

constexpr date::Date kDay = 2026y / January / 14;

// Every column is read as text, so the test sees numbers the way SQLite renders them: 100 as
// "100.0" and 2 as "2.0".
struct Stored {
  std::string internal_id, name, symbol, price, change, change_pcnt;
  bool operator==(const Stored&) const = default;
};

class IndexStore : public ::testing::Test {
 protected:
  std::vector<Stored> rows() {
    auto all = database.pool().all(
        "SELECT `internal_id`, `name`, `symbol`, `price`, `change`, `change_pcnt` FROM "
        "`daily_index` ORDER BY `symbol`",
        {}, [](const db::Row& r) {
          return Stored{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.text(5)};
        });
    EXPECT_TRUE(all) << all.error().message;
    return all ? *all : std::vector<Stored>{};
  }

  // Index::save writes on a transaction it is given, so this helper opens one and commits it. TRY
  // returns early on any error, which skips the commit.
  Result<void> save(const std::vector<Index>& indices) {
    auto tx = TRY(db::start_transaction(database.pool()));
    TRY(Index::save(tx, kDay, indices));
    return db::commit_transaction(std::move(tx));
  }

  test::ScratchDb database;
};

// The second save's ASI entry overwrites the id, name and values of the day's first ASI row. The
// other symbol's row, absent from the second list, is kept rather than deleted.
TEST_F(IndexStore, InsertsThenUpdatesTheDaysRows) {
  ASSERT_TRUE(save({{1, "ALL SHARE PRICE INDEX", "ASI", 21034.5f, 3, 0.25},
                    {62, "S&P Sri Lanka 20", "S&P SL20", 4521.375f, -12.5f, -0.5}}));
  ASSERT_TRUE(save({{2, "ASPI", "ASI", 100, 1.5f, 2}}));
  const std::vector<Stored> expected{
      {"2", "ASPI", "ASI", "100.0", "1.5", "2.0"},
      {"62", "S&P Sri Lanka 20", "S&P SL20", "4521.375", "-12.5", "-0.5"}};
  EXPECT_EQ(rows(), expected);
}

TEST_F(IndexStore, NothingRemainsWhenTheCallerDoesNotCommit) {
  {
    auto tx = db::start_transaction(database.pool());
    ASSERT_TRUE(tx) << tx.error().message;
    ASSERT_TRUE(Index::save(*tx, kDay, {{1, "ASPI", "ASI", 1, 0, 0}}));
  }
  EXPECT_TRUE(rows().empty());
}

// One trigger refuses inserts of symbol BAD and the other refuses updates that set the name to
// Refused. The ASI row saved first makes the second case an update rather than an insert.
TEST_F(IndexStore, FailuresNameTheStatementAndTheIndex) {
  ASSERT_TRUE(database.pool().execute(
      "CREATE TRIGGER refuse_insert BEFORE INSERT ON `daily_index` WHEN NEW.`symbol` = 'BAD' "
      "BEGIN SELECT RAISE(ABORT, 'insert refused'); END"));
  ASSERT_TRUE(database.pool().execute(
      "CREATE TRIGGER refuse_update BEFORE UPDATE ON `daily_index` WHEN NEW.`name` = 'Refused' "
      "BEGIN SELECT RAISE(ABORT, 'update refused'); END"));
  ASSERT_TRUE(save({{1, "ASPI", "ASI", 1, 0, 0}}));

  struct Case {
    Index index;
    std::string_view code, message;
  };
  const Case cases[] = {
      {{5, "Bad", "BAD", 1, 0, 0}, "model::Index::create", "insert refused"},
      {{1, "Refused", "ASI", 2, 0, 0}, "model::Index::update", "update refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    auto saved = save({c.index});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, c.code);
    // The context names the index by index_code_sp, not by id or name.
    EXPECT_EQ(saved.error().context, "Save index " + c.index.index_code_sp + " to database");
    EXPECT_EQ(saved.error().message, c.message);
  }
}

}  // namespace
}  // namespace tolvane::cse::model
