// Subscriber registry on a real SQLite file: round trips, filters, failures and their texts.
#include "telegram/model/subscriber.hpp"

#include <gtest/gtest.h>

#include "db/db.hpp"
#include "support/scratch_db.hpp"

namespace tolvane::telegram::model {
namespace {

using namespace std::chrono;

// The one date given here is the day checked against the stored registration columns: a create
// writes it to both first_registered and last_registered, while a save of a known id moves only
// last_registered.
Subscriber person(std::int64_t id, std::string first, std::string last,
                  std::optional<std::string> user, date::Date day, bool active) {
  return Subscriber{id, std::move(first), std::move(last), std::move(user), day, active};
}

// Two dates about a month apart, so a later save can be told from the first by last_registered
// while first_registered stays at dec10.
const date::Date dec10 = 2025y / December / 10d;
const date::Date jan14 = 2026y / January / 14d;

// Raw column values as SQLite holds them: the dates as text ("2025-12-10") and active as 0 or 1,
// not the parsed Subscriber fields.
struct Stored {
  std::string first_registered;
  std::string last_registered;
  std::int64_t active;
};

// Reads the row with its own SQL rather than through Subscriber, so a check here tests the stored
// form. It throws on any failure, a missing row included, which ends the test instead of comparing
// an empty Stored.
Stored stored(db::Executor& exec, std::int64_t id) {
  auto row = exec.one(
      "SELECT `first_registered` , `last_registered` , `active` FROM `subscriber` WHERE `id` = $1",
      {id}, [](const db::Row& r) {
        return Stored{r.text(0), r.text(1), r.integer(2)};
      });
  if (!row) throw std::runtime_error(row.error().message);
  return *row;
}

// Keeps only the ids, in the order the list came in, so filter results compare as short id lists.
std::vector<std::int64_t> ids(const std::vector<Subscriber>& list) {
  std::vector<std::int64_t> out;
  out.reserve(list.size());
  for (const auto& s : list) out.push_back(s.id);
  return out;
}

// Each test gets a fresh scratch database. pool is a reference into scratch, so it must stay
// declared after scratch to be initialised from a live object.
class SubscriberTest : public ::testing::Test {
 protected:
  test::ScratchDb scratch;
  db::Pool& pool = scratch.pool();
};

// 7012345678 needs more than 32 bits. 7012345678 - 4294967296 = 2717378382 is the same id with its
// top bits dropped, so exists failing there shows the id is neither truncated nor matched on its
// low bits.
TEST_F(SubscriberTest, CreateThenGetRoundTripsAWideId) {
  auto jane = person(7012345678, "Jane", "Doe", "jane", dec10, true);
  ASSERT_TRUE(Subscriber::create(pool, jane).ok());

  auto got = Subscriber::get(pool, 7012345678);
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(*got, jane);
  auto row = stored(pool, 7012345678);
  EXPECT_EQ(row.first_registered, "2025-12-10");
  EXPECT_EQ(row.last_registered, "2025-12-10");
  EXPECT_EQ(row.active, 1);
  EXPECT_TRUE(Subscriber::exists(pool, 7012345678));
  EXPECT_FALSE(Subscriber::exists(pool, 7012345678 - 4294967296));
}

// Both create and save store a missing username as NULL, and two NULLs sit together under the
// unique username column. save of an unseen id inserts it, as bo shows.
TEST_F(SubscriberTest, UsersWithoutUserNameAreStoredAsNull) {
  const auto ann = person(1, "Ann", "", std::nullopt, dec10, true);
  const auto bo = person(2, "Bo", "Ek", std::nullopt, dec10, false);
  ASSERT_TRUE(Subscriber::create(pool, ann).ok());
  ASSERT_TRUE(Subscriber::save(pool, bo).ok());
  auto nulls = pool.one("SELECT count(*) FROM `subscriber` WHERE `username` IS NULL", {},
                        [](const db::Row& r) { return r.integer(0); });
  EXPECT_EQ(*nulls, 2);
  auto all = Subscriber::get_all(pool);
  ASSERT_TRUE(all.ok()) << all.error().message;
  EXPECT_EQ(*all, (std::vector{ann, bo}));
}

// find tells three outcomes apart: a found record, an empty optional for a missing row, and an
// error once the table is gone, reported under get's code and context.
TEST_F(SubscriberTest, FindTellsAMissingRowFromAFailure) {
  const auto jane = person(7, "Jane", "Doe", "jane", dec10, false);
  ASSERT_TRUE(Subscriber::create(pool, jane).ok());
  auto found = Subscriber::find(pool, 7);
  ASSERT_TRUE(found.ok()) << found.error().message;
  EXPECT_EQ(*found, jane);
  auto missing = Subscriber::find(pool, 8);
  ASSERT_TRUE(missing.ok()) << missing.error().message;
  EXPECT_FALSE(*missing);

  ASSERT_TRUE(pool.execute("DROP TABLE `subscriber`").ok());
  auto failed = Subscriber::find(pool, 7);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, "telegram::Subscriber::get");
  EXPECT_EQ(failed.error().context, "Get subscriber 7 from database");
}

// The cases run in order on the same three rows. A record without a username clears nothing.
// Record 3 keeps its own "cid", since only other rows are cleared. Record 2 with "jane" nulls row
// 1's "jane" and leaves its own stored "j2" as it was.
TEST_F(SubscriberTest, ReleaseUserNameClearsItFromOtherRowsOnly) {
  ASSERT_TRUE(Subscriber::create(pool, person(1, "Old", "", "jane", dec10, true)).ok());
  ASSERT_TRUE(Subscriber::create(pool, person(2, "Jane", "", "j2", dec10, true)).ok());
  ASSERT_TRUE(Subscriber::create(pool, person(3, "Cid", "", "cid", dec10, true)).ok());
  const struct {
    Subscriber record;
    std::vector<std::optional<std::string>> after;
  } cases[] = {
      {person(2, "Jane", "", std::nullopt, jan14, true), {"jane", "j2", "cid"}},
      {person(3, "Cid", "", "cid", jan14, true), {"jane", "j2", "cid"}},
      {person(2, "Jane", "", "jane", jan14, true), {std::nullopt, "j2", "cid"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record.id);
    ASSERT_TRUE(Subscriber::release_username(pool, c.record).ok());
    auto all = Subscriber::get_all(pool);
    ASSERT_TRUE(all.ok());
    std::vector<std::optional<std::string>> names;
    for (const auto& s : *all) names.push_back(s.username);
    EXPECT_EQ(names, c.after);
  }
  // This save would break the unique username had row 1 still held "jane".
  ASSERT_TRUE(Subscriber::save(pool, person(2, "Jane", "", "jane", jan14, true)).ok());

  // The context names the user as "first last (@username)", so an empty last name leaves two
  // spaces. A failed release reports update's code.
  ASSERT_TRUE(pool.execute("DROP TABLE `subscriber`").ok());
  auto failed = Subscriber::release_username(pool, person(2, "Jane", "", "jane", jan14, true));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, "telegram::Subscriber::update");
  EXPECT_EQ(failed.error().context, "Save subscriber Jane  (@jane) to database");
}

// The rows go in as 3, 1, 5000000000 but come back in ascending id order. An empty flag means no
// filter, true only active rows, false only inactive ones.
TEST_F(SubscriberTest, GetAllFiltersByTheActiveFlag) {
  ASSERT_TRUE(Subscriber::create(pool, person(3, "C", "c", "c", dec10, true)).ok());
  ASSERT_TRUE(Subscriber::create(pool, person(1, "A", "a", "a", dec10, false)).ok());
  ASSERT_TRUE(Subscriber::create(pool, person(5000000000, "B", "b", "b", jan14, true)).ok());
  struct Row {
    std::optional<bool> flag;
    std::vector<std::int64_t> expected;
  };
  const Row rows[] = {
      {std::nullopt, {1, 3, 5000000000}},
      {true, {3, 5000000000}},
      {false, {1}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.flag ? (*row.flag ? "true" : "false") : "none");
    auto all = Subscriber::get_all(pool, row.flag);
    ASSERT_TRUE(all.ok()) << all.error().message;
    EXPECT_EQ(ids(*all), row.expected);
  }
  auto all = Subscriber::get_all(pool);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ((*all)[2], person(5000000000, "B", "b", "b", jan14, true));
}

// A filter that matches nothing gives an empty list, not an error.
TEST_F(SubscriberTest, GetAllActiveOfOnlyInactiveRowsIsEmpty) {
  ASSERT_TRUE(Subscriber::create(pool, person(1, "A", "a", "a", dec10, false)).ok());
  auto active = Subscriber::get_all(pool, true);
  ASSERT_TRUE(active.ok());
  EXPECT_TRUE(active->empty());
}

// Unlike find, get treats a missing row as an error and names the id in its context.
TEST_F(SubscriberTest, GetOfAMissingIdFailsNamingTheId) {
  auto got = Subscriber::get(pool, 42);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().code, "telegram::Subscriber::get");
  EXPECT_EQ(got.error().context, "Get subscriber 42 from database");
  EXPECT_FALSE(got.error().message.empty());
}

// Three refused writes: a taken username on create, a taken username on update, and a taken id on
// create. Each keeps SQLite's constraint text in its message and carries the code of the call that
// failed.
TEST_F(SubscriberTest, SaveFailuresNameTheUserWithTheirCode) {
  ASSERT_TRUE(Subscriber::create(pool, person(1, "Jane", "Doe", "jane", dec10, true)).ok());
  ASSERT_TRUE(Subscriber::create(pool, person(2, "John", "", "john", dec10, true)).ok());

  auto taken = Subscriber::create(pool, person(3, "Jane", "", "jane", jan14, true));
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().code, "telegram::Subscriber::create");
  EXPECT_EQ(taken.error().context, "Save subscriber Jane  (@jane) to database");
  EXPECT_NE(taken.error().message.find("UNIQUE constraint failed: subscriber.username"),
            std::string::npos)
      << taken.error().message;

  auto renamed = Subscriber::update(pool, person(2, "John", "Roe", "jane", jan14, true));
  ASSERT_FALSE(renamed.ok());
  EXPECT_EQ(renamed.error().code, "telegram::Subscriber::update");
  EXPECT_EQ(renamed.error().context, "Save subscriber John Roe (@jane) to database");

  auto twice = Subscriber::create(pool, person(1, "Jane", "Doe", "jane2", dec10, true));
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().code, "telegram::Subscriber::create");
  EXPECT_NE(twice.error().message.find("UNIQUE constraint failed: subscriber.id"),
            std::string::npos)
      << twice.error().message;

  // Failed writes leave the rows as they were.
  auto all = Subscriber::get_all(pool);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(*all, (std::vector{person(1, "Jane", "Doe", "jane", dec10, true),
                               person(2, "John", "", "john", dec10, true)}));
}

// The second save of the same id overwrites the names, username, day and active flag, but
// first_registered keeps the first day, dec10.
TEST_F(SubscriberTest, SaveUpdatesAKnownIdAndKeepsItsFirstRegistration) {
  ASSERT_TRUE(Subscriber::save(pool, person(8000000000, "Jane", "Doe", "jane", dec10, false)).ok());
  auto again = person(8000000000, "Janet", "Smith", "janet", jan14, true);
  ASSERT_TRUE(Subscriber::save(pool, again).ok());

  auto got = Subscriber::get(pool, 8000000000);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, again);
  auto row = stored(pool, 8000000000);
  EXPECT_EQ(row.first_registered, "2025-12-10");
  EXPECT_EQ(row.last_registered, "2026-01-14");
}

// update of an id with no row still succeeds and inserts nothing.
TEST_F(SubscriberTest, UpdateOfAnUnknownIdChangesNothing) {
  ASSERT_TRUE(Subscriber::update(pool, person(9, "N", "N", "n", dec10, true)).ok());
  EXPECT_FALSE(Subscriber::exists(pool, 9));
}

// unsubscribe clears active in the caller's record and writes every field, so the new last name
// and day are stored too.
TEST_F(SubscriberTest, UnsubscribeWritesTheWholeRecordInactive) {
  ASSERT_TRUE(Subscriber::create(pool, person(5, "Jane", "Doe", "jane", dec10, true)).ok());
  auto record = person(5, "Jane", "Doe-Smith", "jane", jan14, true);
  ASSERT_TRUE(Subscriber::unsubscribe(pool, record).ok());
  EXPECT_FALSE(record.active);
  auto got = Subscriber::get(pool, 5);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, record);
  EXPECT_EQ(stored(pool, 5).active, 0);
}

// The Subscriber calls also take a transaction. A transaction dropped without commit rolls back,
// and commit_transaction consumes it by move.
TEST_F(SubscriberTest, RunsOnATransaction) {
  ASSERT_TRUE(Subscriber::create(pool, person(5, "Jane", "Doe", "jane", dec10, true)).ok());
  auto record = person(5, "Jane", "Doe", "jane", dec10, true);
  {
    auto tx = db::start_transaction(pool);
    ASSERT_TRUE(tx.ok()) << tx.error().message;
    ASSERT_TRUE(Subscriber::unsubscribe(*tx, record).ok());
    auto inside = Subscriber::get(*tx, 5);
    ASSERT_TRUE(inside.ok());
    EXPECT_FALSE(inside->active);
    // Dropped without commit: rolled back.
  }
  EXPECT_TRUE(Subscriber::get(pool, 5)->active);
  {
    auto tx = db::start_transaction(pool);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(Subscriber::unsubscribe(*tx, record).ok());
    ASSERT_TRUE(db::commit_transaction(std::move(*tx)).ok());
  }
  EXPECT_FALSE(Subscriber::get(pool, 5)->active);
}

TEST_F(SubscriberTest, DatabaseFailuresCarryTheirContext) {
  ASSERT_TRUE(Subscriber::create(pool, person(5, "Jane", "Doe", "jane", dec10, true)).ok());
  ASSERT_TRUE(pool.execute("DROP TABLE `subscriber`").ok());

  // exists cannot report an error, so a missing table reads the same as a missing row.
  EXPECT_FALSE(Subscriber::exists(pool, 5));  // the failure reads as "no row"
  auto all = Subscriber::get_all(pool, true);
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error().code, "telegram::Subscriber::get");
  EXPECT_EQ(all.error().context, "Get all subscribers from database");
  EXPECT_NE(all.error().message.find("no such table: subscriber"), std::string::npos)
      << all.error().message;
  // With the table gone, save fails under create's code.
  auto saved = Subscriber::save(pool, person(5, "Jane", "Doe", "jane", dec10, true));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().code, "telegram::Subscriber::create");
  EXPECT_EQ(saved.error().context, "Save subscriber Jane Doe (@jane) to database");
}

// A date stored in another format makes get fail under get's code and context instead of returning
// the record.
TEST_F(SubscriberTest, AnUnreadableDateIsAFailure) {
  ASSERT_TRUE(
      pool.execute(
              "INSERT INTO `subscriber` (id, first_name, last_name, username, first_registered, "
              "last_registered, active) VALUES (1, 'A', 'B', 'ab', '2025-12-10', '10/12/2025', 1)")
          .ok());
  auto got = Subscriber::get(pool, 1);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().code, "telegram::Subscriber::get");
  EXPECT_EQ(got.error().context, "Get subscriber 1 from database");
}

}  // namespace
}  // namespace tolvane::telegram::model
