// The update writer on a real SQLite file: batches decided as if one by one, exactly once
// under concurrent submitters, nothing answered before its commit, bounded waiting.
#include "httpd/writer.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <future>
#include <map>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "db/db.hpp"
#include "support/scratch_db.hpp"

namespace tolvane::httpd {
namespace {

using telegram::model::HandledIds;
using telegram::model::Seconds;

constexpr Seconds now = 1'765'000'000;

class Writer : public ::testing::Test {
 protected:
  std::unique_ptr<UpdateWriter> start(std::size_t capacity = 1000) {
    return std::make_unique<UpdateWriter>(pool_, handled_, errors_, capacity, [] { return now; });
  }

  // Submits every id and waits for every outcome, in submission order.
  static std::vector<Remembered> decide(UpdateWriter& writer,
                                        const std::vector<std::uint32_t>& ids) {
    std::vector<std::promise<Remembered>> promises(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const bool queued = writer.submit(
          ids[i], nullptr, [&promise = promises[i]](Remembered r) { promise.set_value(r); });
      if (!queued) promises[i].set_value(Remembered::Busy);
    }
    std::vector<Remembered> outcomes;
    outcomes.reserve(promises.size());
    for (auto& promise : promises) outcomes.push_back(promise.get_future().get());
    return outcomes;
  }

  std::vector<std::int64_t> stored() {
    return *db_.pool().all("SELECT last_id FROM telegram_update ORDER BY last_id", {},
                           [](const db::Row& row) { return row.integer(0); });
  }

  test::ScratchDb db_;
  std::shared_ptr<db::Pool> pool_{&db_.pool(), [](db::Pool*) {}};  // owned by db_
  std::shared_ptr<HandledIds> handled_ = std::make_shared<HandledIds>(1000);
  std::ostringstream errors_;
};

TEST_F(Writer, DecidesLikeHandlingOneByOneInArrivalOrder) {
  auto writer = start();
  using R = Remembered;
  EXPECT_EQ(decide(*writer, {5, 3, 5, 9, 3, 0}),
            (std::vector<R>{R::New, R::New, R::Repeated, R::New, R::Repeated, R::New}));
  EXPECT_EQ(decide(*writer, {9, 4}), (std::vector<R>{R::Repeated, R::New}));
  EXPECT_EQ(stored(), (std::vector<std::int64_t>{0, 3, 4, 5, 9}));
  for (const std::uint32_t id : {0u, 3u, 4u, 5u, 9u}) {
    EXPECT_TRUE(handled_->contains(id, now));
  }
  EXPECT_EQ(errors_.str(), "");
}

TEST_F(Writer, EveryIdIsNewExactlyOnceAmongConcurrentDeliveries) {
  auto writer = start();
  // Each of 300 ids delivered twice, shuffled over six submitters.
  std::vector<std::uint32_t> ids;
  for (std::uint32_t id = 1; id <= 300; ++id) ids.insert(ids.end(), {id * 7, id * 7});
  std::shuffle(ids.begin(), ids.end(), std::mt19937(13));
  std::vector<std::future<std::vector<std::pair<std::uint32_t, Remembered>>>> submitters;
  for (std::size_t k = 0; k < 6; ++k) {
    submitters.push_back(std::async(std::launch::async, [&, k] {
      std::vector<std::uint32_t> mine;
      for (std::size_t i = k; i < ids.size(); i += 6) mine.push_back(ids[i]);
      std::vector<std::pair<std::uint32_t, Remembered>> seen;
      seen.reserve(mine.size());
      for (const auto id : mine) seen.emplace_back(id, decide(*writer, {id}).front());
      return seen;
    }));
  }
  std::map<std::uint32_t, int> news, repeats;
  for (auto& submitter : submitters) {
    for (const auto& [id, outcome] : submitter.get()) {
      ASSERT_TRUE(outcome == Remembered::New || outcome == Remembered::Repeated);
      ++(outcome == Remembered::New ? news : repeats)[id];
    }
  }
  EXPECT_EQ(news.size(), 300u);
  EXPECT_EQ(repeats.size(), 300u);
  for (const auto& [id, count] : news) EXPECT_EQ(count, 1) << id;
  EXPECT_EQ(stored().size(), 300u);
}

// A commit that fails stores nothing, so nothing of its batch may be answered as stored; a
// deferred foreign key fails exactly at COMMIT, after every statement has succeeded.
TEST_F(Writer, CommitThatFailsFailsEveryUpdateOfItsBatch) {
  ASSERT_TRUE(db_.pool().execute("CREATE TABLE parent (id INTEGER PRIMARY KEY)"));
  ASSERT_TRUE(db_.pool().execute(
      "CREATE TABLE orphan (parent INTEGER REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED)"));
  ASSERT_TRUE(
      db_.pool().execute("CREATE TRIGGER poison AFTER INSERT ON telegram_update "
                         "BEGIN INSERT INTO orphan VALUES (NEW.last_id); END"));
  auto writer = start();
  for (const auto outcome : decide(*writer, {11, 12, 13, 11})) {
    EXPECT_EQ(outcome, Remembered::Failed);
  }
  EXPECT_EQ(stored(), std::vector<std::int64_t>{});
  EXPECT_FALSE(handled_->contains(11, now));
  EXPECT_EQ(errors_.str().substr(0, 21), "Commiting transaction");

  ASSERT_TRUE(db_.pool().execute("DROP TRIGGER poison"));
  EXPECT_EQ(decide(*writer, {11}), std::vector<Remembered>{Remembered::New});
}

TEST_F(Writer, CancelledUpdateIsDroppedNotStored) {
  auto writer = start();
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  std::promise<Remembered> dropped;
  ASSERT_TRUE(writer->submit(21, cancel, [&](Remembered r) { dropped.set_value(r); }));
  EXPECT_EQ(dropped.get_future().get(), Remembered::Dropped);
  EXPECT_EQ(decide(*writer, {22}), std::vector<Remembered>{Remembered::New});
  EXPECT_EQ(stored(), std::vector<std::int64_t>{22});
}

// While another program holds the write lock, the writer waits in its batch; updates beyond
// the capacity are refused at once instead of piling up.
TEST_F(Writer, RefusesUpdatesBeyondItsCapacity) {
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db_.path().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto writer = start(2);
  std::vector<std::promise<Remembered>> promises(5);
  std::vector<bool> queued;
  for (std::uint32_t i = 0; i < 5; ++i)
    queued.push_back(writer->submit(
        100 + i, nullptr, [&promise = promises[i]](Remembered r) { promise.set_value(r); }));
  // At most one batch of two was taken before the writer blocked, and two more wait.
  EXPECT_FALSE(queued.back());
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  for (std::size_t i = 0; i < queued.size(); ++i) {
    if (queued[i]) {
      EXPECT_EQ(promises[i].get_future().get(), Remembered::New);
    }
  }
}

TEST_F(Writer, StartsKnowingTheIdsHandledInTheLast48Hours) {
  ASSERT_TRUE(db_.pool().execute(
      "INSERT INTO telegram_update (last_id, handled_at) VALUES (1, $1), (2, $2)",
      {now - telegram::model::keep_handled - 1, now - 10}));
  auto writer = start();
  EXPECT_FALSE(handled_->contains(1, now));
  EXPECT_TRUE(handled_->contains(2, now));
}

}  // namespace
}  // namespace tolvane::httpd
