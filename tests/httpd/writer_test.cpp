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
#include "telegram/model/outbox.hpp"

namespace tolvane::httpd {
namespace {

using telegram::model::HandledIds;
using telegram::model::Seconds;
using Remembered = Outcome;

// A fixed clock value returned by the writer's now callback, so contains(id, now) checks use the
// same instant the writer used.
constexpr Seconds now = 1'765'000'000;

class Writer : public ::testing::Test {
 protected:
  // The wake callback only counts calls into wakes_, so tests can check that the writer signalled.
  // capacity is the queue limit exercised by the capacity test.
  std::unique_ptr<UpdateWriter> start(std::size_t capacity = 1000) {
    return std::make_unique<UpdateWriter>(
        UpdateWriter::Setup{pool_, handled_, telegram_, [] { return today; }, [] { return now; },
                            reporter_, [this] { ++wakes_; }, capacity});
  }

  // An update carrying only an id and no message, which the writer decides as NoCommand or
  // Repeated.
  static telegram::model::Req update(std::uint32_t update_id) {
    telegram::model::Req req;
    req.update_id = update_id;
    return req;
  }

  // A private /start message whose bot_command entity spans offset 0 and length 6, exactly the
  // "/start" text.
  static telegram::model::Req start_from(std::uint32_t update_id, std::int64_t user) {
    using namespace telegram::model;
    Req req = update(update_id);
    req.message = Msg{Sender{user, "Ann", "", std::nullopt, false},
                      Chat{user, "private"},
                      "/start",
                      {{"bot_command", 0, 6}}};
    return req;
  }

  // Submits every id and waits for every outcome, in submission order.
  static std::vector<Remembered> decide(UpdateWriter& writer,
                                        const std::vector<std::uint32_t>& ids) {
    std::vector<std::promise<Remembered>> promises(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // Each callback holds a reference into promises, which is never resized after construction,
      // so the references stay valid until every get returns.
      const bool queued =
          writer.submit(update(ids[i]), std::nullopt, nullptr,
                        [&promise = promises[i]](Remembered r, auto&&) { promise.set_value(r); });
      // A refused submit never calls back, so Busy is recorded here, otherwise the get below would
      // wait forever.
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
  // A no-op deleter, because db_ owns the pool. Members are destroyed in reverse order, so pool_
  // goes before db_.
  std::shared_ptr<db::Pool> pool_{&db_.pool(), [](db::Pool*) {}};  // owned by db_
  std::shared_ptr<HandledIds> handled_ = std::make_shared<HandledIds>(1000);
  std::ostringstream errors_;
  Reporter reporter_{errors_};
  // adminid 1 is the chat that receives the subscription notices expected in the outbox test.
  settings::TelegramSettings telegram_ = [] {
    settings::TelegramSettings telegram;
    telegram.adminid = 1;
    return telegram;
  }();
  std::atomic<int> wakes_{0};
  static constexpr date::Date today{std::chrono::year(2026) / 3 / 9};
};

TEST_F(Writer, DecidesLikeHandlingOneByOneInArrivalOrder) {
  auto writer = start();
  using R = Remembered;
  // Traced in order: 5 and 3 are new, the second 5 repeats, 9 is new, the second 3 repeats, and 0
  // is new. The second call shows memory across batches: 9 repeats and 4 is new.
  EXPECT_EQ(decide(*writer, {5, 3, 5, 9, 3, 0}),
            (std::vector<R>{R::NoCommand, R::NoCommand, R::Repeated, R::NoCommand, R::Repeated,
                            R::NoCommand}));
  EXPECT_EQ(decide(*writer, {9, 4}), (std::vector<R>{R::Repeated, R::NoCommand}));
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
  // This makes 600 submissions, the multiples of 7 up to 2100, each twice. A stride of 6 then
  // gives each submitter 100 of them.
  for (std::uint32_t id = 1; id <= 300; ++id) ids.insert(ids.end(), {id * 7, id * 7});
  // A fixed seed makes the interleaving input reproducible.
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
      ASSERT_TRUE(outcome == Remembered::NoCommand || outcome == Remembered::Repeated);
      // The outcome selects which map is counted into, keyed by id.
      ++(outcome == Remembered::NoCommand ? news : repeats)[id];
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
  // Makes every commit that stores updates fail, through the trigger dropped below as "poison".
  test::fail_commits_storing_updates(db_.pool());
  auto writer = start();
  // The duplicate 11 also reports Failed rather than Repeated, because its first copy was never
  // committed.
  for (const auto outcome : decide(*writer, {11, 12, 13, 11})) {
    EXPECT_EQ(outcome, Remembered::Failed);
  }
  EXPECT_EQ(stored(), std::vector<std::int64_t>{});
  // The failed id is not remembered as handled, so once commits work again, the redelivered 11 is
  // decided as new.
  EXPECT_FALSE(handled_->contains(11, now));
  EXPECT_EQ(errors_.str().substr(0, 21), "Commiting transaction");

  ASSERT_TRUE(db_.pool().execute("DROP TRIGGER poison"));
  EXPECT_EQ(decide(*writer, {11}), std::vector<Remembered>{Remembered::NoCommand});
}

TEST_F(Writer, CancelledUpdateIsDroppedNotStored) {
  auto writer = start();
  // The flag is already true when submitted, so the update is expected to be dropped before
  // anything is stored.
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  std::promise<Remembered> dropped;
  ASSERT_TRUE(writer->submit(update(21), std::nullopt, cancel,
                             [&](Remembered r, auto&&) { dropped.set_value(r); }));
  EXPECT_EQ(dropped.get_future().get(), Remembered::Dropped);
  // A dropped update does not stall the writer: the next one is stored, and 21 never is.
  EXPECT_EQ(decide(*writer, {22}), std::vector<Remembered>{Remembered::NoCommand});
  EXPECT_EQ(stored(), std::vector<std::int64_t>{22});
}

// While another program holds the write lock, the writer waits in its batch; updates beyond
// the capacity are refused at once instead of piling up.
TEST_F(Writer, RefusesUpdatesBeyondItsCapacity) {
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db_.path().c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE makes the second connection take the write lock, so the writer's own commit
  // has to wait.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto writer = start(2);
  std::vector<std::promise<Remembered>> promises(5);
  std::vector<bool> queued;
  for (std::uint32_t i = 0; i < 5; ++i)
    queued.push_back(
        writer->submit(update(100 + i), std::nullopt, nullptr,
                       [&promise = promises[i]](Remembered r, auto&&) { promise.set_value(r); }));
  // At most one batch of two was taken before the writer blocked, and two more wait.
  EXPECT_FALSE(queued.back());
  // Releasing the lock lets the blocked batch commit. Every submission that was queued must then
  // finish as NoCommand.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  for (std::size_t i = 0; i < queued.size(); ++i) {
    if (queued[i]) {
      EXPECT_EQ(promises[i].get_future().get(), Remembered::NoCommand);
    }
  }
}

// An update's id, its rows and its messages commit together: a command whose step fails takes
// back its own update only, which stays unstored so that Telegram delivers it again.
TEST_F(Writer, AnUpdateIsStoredWithItsEffectAndItsMessagesOrNotAtAll) {
  // The trigger aborts only the subscriber insert for user 66, so just the second /start fails.
  ASSERT_TRUE(
      db_.pool().execute("CREATE TRIGGER refuse BEFORE INSERT ON subscriber WHEN NEW.id = 66 "
                         "BEGIN SELECT RAISE(ABORT, 'no room'); END"));
  auto writer = start();
  std::vector<std::promise<Outcome>> promises(3);
  const std::vector<std::pair<std::uint32_t, std::int64_t>> updates{{1, 55}, {2, 66}, {3, 77}};
  for (std::size_t i = 0; i < updates.size(); ++i)
    ASSERT_TRUE(writer->submit(
        start_from(updates[i].first, updates[i].second), telegram::model::Command::Start, nullptr,
        [&promise = promises[i]](Outcome o, auto&&) { promise.set_value(o); }));
  std::vector<Outcome> outcomes;
  for (auto& promise : promises) outcomes.push_back(promise.get_future().get());
  EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::Handled, Outcome::Failed, Outcome::Handled}));
  EXPECT_EQ(stored(), (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(*db_.pool().all("SELECT id FROM subscriber ORDER BY id", {},
                            [](const db::Row& row) { return row.integer(0); }),
            (std::vector<std::int64_t>{55, 77}));
  // Welcome and administrator notice for each stored one, none for the failed one.
  EXPECT_EQ(*db_.pool().all("SELECT chat_id || ' ' || what FROM outbox ORDER BY id", {},
                            [](const db::Row& row) { return row.text(0); }),
            (std::vector<std::string>{"55 welcome", "1 subscription notice", "77 welcome",
                                      "1 subscription notice"}));
  // The stored messages must have woken the outbox sender at least once. Both the failure text and
  // the per-command log line go to errors_.
  EXPECT_GE(wakes_.load(), 1);
  EXPECT_NE(errors_.str().find("no room"), std::string::npos);
  EXPECT_NE(errors_.str().find("Carried out /start for user 55\n"), std::string::npos);

  ASSERT_TRUE(db_.pool().execute("DROP TRIGGER refuse"));
  std::promise<Outcome> again;
  // After the trigger is gone, id 2 is handled as new, which shows that the failed update was not
  // remembered.
  ASSERT_TRUE(writer->submit(start_from(2, 66), telegram::model::Command::Start, nullptr,
                             [&](Outcome o, auto&&) { again.set_value(o); }));
  EXPECT_EQ(again.get_future().get(), Outcome::Handled);
}

TEST_F(Writer, StartsKnowingTheIdsHandledInTheLast48Hours) {
  // One row is a second older than keep_handled and the other ten seconds old. A new writer must
  // load only the recent one into handled_.
  ASSERT_TRUE(db_.pool().execute(
      "INSERT INTO telegram_update (last_id, handled_at) VALUES (1, $1), (2, $2)",
      {now - telegram::model::keep_handled - 1, now - 10}));
  auto writer = start();
  EXPECT_FALSE(handled_->contains(1, now));
  EXPECT_TRUE(handled_->contains(2, now));
}

}  // namespace
}  // namespace tolvane::httpd
