// Saving and reading beta values on a real SQLite file.
#include "cse/model/beta.hpp"

#include <gtest/gtest.h>

#include "db/db.hpp"
#include "support/scratch_db.hpp"

namespace tolvane::cse::model {
namespace {

// save returns true only when Beta::save succeeded and reported a change. A failed save records a
// test failure and counts as no change.
class BetaStore : public ::testing::Test {
 protected:
  bool save(const Beta& beta) {
    auto changed = Beta::save(database.pool(), beta);
    EXPECT_TRUE(changed) << changed.error().message;
    // *changed is read only after the check shows that changed holds a value.
    return changed && *changed;
  }

  std::vector<Beta> all() {
    auto betas = Beta::get(database.pool());
    EXPECT_TRUE(betas) << betas.error().message;
    // On failure all returns an empty list, and the EXPECT above has already recorded why.
    return betas ? *betas : std::vector<Beta>{};
  }

  // gtest builds a new fixture, and so a new ScratchDb, for each test.
  test::ScratchDb database;
};

TEST_F(BetaStore, ReportsWhetherAnythingChanged) {
  struct Step {
    Beta beta;
    bool changed;
  };
  // The steps run in order against the same row. Each save must report a change exactly when some
  // value differs from what is stored. nullopt counts as a value of its own, distinct from 0, so
  // both a value disappearing and a value returning are changes. After every step the table must
  // hold only that one row.
  const Step steps[] = {
      {{"JKH.N0000", 0.85f, 1.2345f}, true},   // new symbol
      {{"JKH.N0000", 0.85f, 1.2345f}, false},  // same values
      {{"JKH.N0000", 0.9f, 1.2345f}, true},    // asi alone
      {{"JKH.N0000", 0.9f, 1.5f}, true},       // snp alone
      {{"JKH.N0000", 1, 2}, true},             // both
      {{"JKH.N0000", 1, 2}, false},
      {{"JKH.N0000", std::nullopt, 2}, true},   // a value gone missing
      {{"JKH.N0000", std::nullopt, 2}, false},  // missing is a value of its own
      {{"JKH.N0000", std::nullopt, std::nullopt}, true},
      {{"JKH.N0000", std::nullopt, std::nullopt}, false},
      {{"JKH.N0000", 0, std::nullopt}, true},  // 0 is not missing
      {{"JKH.N0000", 0, 3}, true},             // a value back
  };
  int number = 0;
  for (const Step& step : steps) {
    // The trace numbers steps from 1, so a failure names the step in the list above.
    SCOPED_TRACE("step " + std::to_string(++number));
    EXPECT_EQ(save(step.beta), step.changed);
    EXPECT_EQ(all(), std::vector<Beta>{step.beta});
  }
}

// The rows are inserted as ZZZ, AAA, AAB and must come back sorted by symbol. Values such as
// 0.333333343f and 0.0000015f must survive the round trip exactly at float width.
TEST_F(BetaStore, GetReturnsAllAscendingBySymbol) {
  ASSERT_TRUE(save({"ZZZ", 1, 0}));
  ASSERT_TRUE(save({"AAA", 0.333333343f, 0.0000015f}));
  ASSERT_TRUE(save({"AAB", -0.25f, 3}));
  const std::vector<Beta> expected{
      {"AAA", 0.333333343f, 0.0000015f}, {"AAB", -0.25f, 3}, {"ZZZ", 1, 0}};
  EXPECT_EQ(all(), expected);
}

TEST_F(BetaStore, GetOfAnEmptyTableIsEmpty) {
  EXPECT_TRUE(all().empty());
}

// The first trigger aborts only inserts of symbol BAD, and the second aborts every update. Each
// error carries a code for its statement, a context naming the symbol, and the message given to
// RAISE.
TEST_F(BetaStore, FailuresNameTheStatementAndTheSymbol) {
  ASSERT_TRUE(database.pool().execute(
      "CREATE TRIGGER refuse_insert BEFORE INSERT ON `stock_beta` WHEN NEW.`symbol` = 'BAD' "
      "BEGIN SELECT RAISE(ABORT, 'insert refused'); END"));
  ASSERT_TRUE(
      database.pool().execute("CREATE TRIGGER refuse_update BEFORE UPDATE ON `stock_beta` "
                              "BEGIN SELECT RAISE(ABORT, 'update refused'); END"));
  // Row OK has to exist first, so that saving it again with new values takes the update path.
  ASSERT_TRUE(save({"OK", 1, 1}));

  auto created = Beta::save(database.pool(), {"BAD", 1, 1});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().code, "model::Beta::create");
  EXPECT_EQ(created.error().context, "Creating record for index BAD to database");
  EXPECT_EQ(created.error().message, "insert refused");

  auto updated = Beta::save(database.pool(), {"OK", 2, 1});
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().code, "model::Beta::update");
  EXPECT_EQ(updated.error().context, "Updating stock beta record OK to database");
  EXPECT_EQ(updated.error().message, "update refused");
}

TEST_F(BetaStore, UnreadableValueFailsTheGet) {
  // A non-numeric text in a value column makes get fail as a whole instead of skipping that row.
  ASSERT_TRUE(database.pool().execute("INSERT INTO `stock_beta` VALUES ('A', 'n/a', '1.0')"));
  auto betas = Beta::get(database.pool());
  ASSERT_FALSE(betas);
  EXPECT_EQ(betas.error().code, "model::Beta::get");
  EXPECT_EQ(betas.error().context, "Get all stock beta values from database");
}

}  // namespace
}  // namespace tolvane::cse::model
