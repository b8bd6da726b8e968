/*
 * Tests the SQLite layer: connect creates or opens a database file, applies the embedded
 * migrations once, records each in _migrations with its checksum, and refuses a file whose records
 * disagree with the embedded set. Further tests cover the new file's mode and owner, upgrades of
 * databases built by earlier migration sets, numbered parameter binding, row readers failing on
 * null or out-of-range values, and transactions that roll back unless committed. Each test works
 * inside its own TempDir, and the pool connect returns is used directly as the Executor that runs
 * statements.
 */
#include "db/db.hpp"

#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <algorithm>
#include <chrono>

#include "db/connection.hpp"
#include "db/migrations.hpp"
#include "support/temp_dir.hpp"

namespace tolvane::db {
namespace {

using test::TempDir;

// Returns column 0 of the first row as text; the result is dereferenced directly, so callers pass
// only queries that yield one non-null value.
std::string text_of(Executor& db, const std::string& sql) {
  return *db.one(sql, {}, [](const Row& r) { return r.text(0); });
}

// The prefix pins the first ten migrations in version order, each with success 1, and leaves room
// for later ones; the count requires one row per embedded up migration, each with a 48-byte
// checksum, the size of a SHA-384 digest.
TEST(Connect, CreatesTheFileAndAppliesEveryMigrationOnce) {
  TempDir dir;
  std::string path = dir.file("database");
  auto pool = connect(path);
  ASSERT_TRUE(pool) << pool.error().message;
  // The first ten in order; later ones follow them.
  EXPECT_THAT(text_of(**pool,
                      "SELECT group_concat(version || ':' || description || ':' || success, ',') "
                      "FROM (SELECT * FROM _migrations ORDER BY version)"),
              ::testing::StartsWith(
                  "20251031042922:create daily stock table:1,20251103200202:create daily index "
                  "table:1,"
                  "20251105121113:create market closed date table:1,20251203211209:create "
                  "telegram update table:1,"
                  "20251209205126:create subscriber table:1,20251230063644:create stock beta "
                  "table:1,"
                  "20260113201147:create report table:1,"
                  "20261217044100:make subscriber username optional:1,"
                  "20261217120000:mark announced reports:1,"
                  "20261217130000:keep every handled update:1"));
  EXPECT_EQ(
      text_of(
          **pool,
          "SELECT count(*) FROM _migrations WHERE length(checksum) = 48 AND execution_time >= 0"),
      std::to_string(up_migrations(embedded_migrations()).size()));
  // installed_on and execution_time of every row, concatenated, act as a fingerprint: a second
  // connect that reapplied any migration would change it.
  std::string before =
      text_of(**pool, "SELECT group_concat(installed_on || execution_time) FROM _migrations");
  // Dropping the pool closes the database so the second connect opens the file afresh and sees the
  // recorded migrations.
  pool->reset();

  auto again = connect(path);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(
      text_of(**again, "SELECT group_concat(installed_on || execution_time) FROM _migrations"),
      before);
}

// Under no umask, the usual one and the strictest, both the file and its journal come out 0660, so
// the mode does not follow the umask.
TEST(Connect, NewDatabaseAndItsJournalAreForOwnerAndGroupOnly) {
  const auto mode_of = [](const std::string& path) {
    struct stat file {};
    // 01000 lies outside the 07777 mask, so a missing file never compares equal to a real mode.
    return ::stat(path.c_str(), &file) == 0 ? (file.st_mode & 07777) : 01000u;
  };
  for (const mode_t umask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(umask);
    test::TempDir dir;
    const std::string path = dir.file("database");
    // The old umask is put back before the first assertion that can return early, so a failure
    // never leaves the process with the tested umask.
    const mode_t before = ::umask(umask);
    auto pool = connect(path);
    ASSERT_TRUE(pool) << pool.error().message;
    // The journal exists while a write transaction is open.
    auto transaction = start_transaction(**pool);
    ::umask(before);
    ASSERT_TRUE(transaction) << transaction.error().message;
    ASSERT_TRUE(transaction->execute("CREATE TABLE t (x)"));
    EXPECT_EQ(mode_of(path), 0660u);
    EXPECT_EQ(mode_of(path + "-journal"), 0660u);
  }
}

// Existing databases hold these in `_migrations`: a checksum that changes refuses them all.
TEST(Connect, RecordsTheChecksumsExistingDatabasesHold) {
  TempDir dir;
  auto pool = connect(dir.file("database"));
  ASSERT_TRUE(pool) << pool.error().message;
  // Only versions up to the seventh migration are pinned; later migrations can be added freely,
  // but editing any of these seven files changes its checksum and makes connect refuse every
  // existing database.
  EXPECT_EQ(text_of(**pool,
                    "SELECT group_concat(version || ' ' || hex(checksum), char(10)) FROM "
                    "(SELECT * FROM _migrations WHERE version <= 20260113201147 ORDER BY version)"),
            "20251031042922 71087F485E9BBA2DCD7151D2D2929A8970DF642E30904E1E9F601D0FEE42D864"
            "069EA6A1695DE127B730395B210580B5\n"
            "20251103200202 E9FA35CF4C7614A402F95631B7F0C18C9835F467DDC14D18BF91D3A64AFF5183"
            "8AAC085F8C378DC1BB17D42FAE380B5B\n"
            "20251105121113 AD59EA4A1A9FABEF9CCB1379F71513B23B1F48904DE203802F05A3DD18E205C4"
            "B1757E4437F0275304C8C2EB4E06E8C4\n"
            "20251203211209 23A18020973BC97BA1DDA1582BEAF05FECE731C314A02ACDC14140904999056E"
            "B0D73AE732A19B1093B93DDE50DB132E\n"
            "20251209205126 1C187EC441D81AC48EB8725702392D7592B66291613051ECCFBEA70DC210834B"
            "DFD8B5F9AFBEB8201E4111FB77BE001F\n"
            "20251230063644 61FC2448743F40967155AEE14891620D83AE859DF8B42EC3FA36CAA95176210D"
            "CEFD9A6743CE0D414F808F4FC62A594E\n"
            "20260113201147 BCE8FF758E8180AD5220EFD879C5C342C5E4FD4F61CF464D9CF72B30A6043E24"
            "FCFE507329D7E6AD6DADBF57FC3ADE1A");
}

// Each case alters a freshly migrated file and expects connect to refuse it with the exact
// message: a recorded version no embedded migration has, a changed checksum, and rows marked
// unsuccessful, where the message names the lowest of them.
TEST(Connect, RefusesDatabasesItCannotTrust) {
  struct Case {
    const char* tamper;
    const char* error;
  } cases[] = {
      {"INSERT INTO _migrations (version, description, success, checksum, execution_time) "
       "VALUES (29990101000000, 'newer', TRUE, x'00', 1)",
       "migration 29990101000000 was previously applied but is missing in the resolved migrations"},
      {"UPDATE _migrations SET checksum = x'00' WHERE version = 20251209205126",
       "migration 20251209205126 was previously applied but has been modified"},
      {"UPDATE _migrations SET success = FALSE WHERE version >= 20251230063644",
       "migration 20251230063644 is partially applied; fix and remove row from `_migrations` "
       "table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tamper);
    TempDir dir;
    std::string path = dir.file("database");
    ASSERT_TRUE(connect(path));
    {
      // Pool::open opens the file without the migration check connect runs, which is what lets the
      // altered rows be written.
      auto raw = Pool::open(path);
      ASSERT_TRUE((*raw)->execute(c.tamper));
    }
    auto pool = connect(path);
    ASSERT_FALSE(pool);
    EXPECT_EQ(pool.error().code, "db::connect");
    EXPECT_EQ(pool.error().context, "Running database migrations on " + path);
    EXPECT_EQ(pool.error().message, c.error);
  }
}

// No directory is created; the failure carries the connecting context rather than the migrations
// one, with SQLite's message followed by the system error text.
TEST(Connect, MissingDirectoryFailsToConnect) {
  TempDir dir;
  std::string path = dir.file("missing/database");
  auto pool = connect(path);
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().code, "db::connect");
  EXPECT_EQ(pool.error().context, "Connecting to database " + path);
  EXPECT_EQ(pool.error().message, "unable to open database file: No such file or directory");
}

// Runs `connect` on `path` in a child process as the user nobody; what it failed with, or
// "opened".
std::string connect_as_nobody(const std::string& path) {
  int channel[2];
  if (::pipe(channel) != 0) return "no pipe";
  // Forking keeps the id changes in the child, so the parent stays root for the rest of the test
  // run.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    std::string said = "cannot become nobody";
    // Supplementary groups, then the gid, then the uid are dropped in that order, since once the
    // uid is no longer root the process may not change its groups or gid.
    if (::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
        ::setresuid(65534, 65534, 65534) == 0) {
      auto pool = connect(path);
      said = pool ? "opened" : pool.error().message;
    }
    (void)!::write(channel[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string said;
  char buffer[512];
  // Reads until the child exits and its write end closes; the parent closed its own write end
  // above, otherwise read would never see end of file.
  for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, got);
  ::close(channel[0]);
  // The child is reaped so it does not linger; its exit status is not inspected.
  int status = 0;
  ::waitpid(child, &status, 0);
  return said;
}

// An operator who tries a command as root before the service ever ran must not leave the
// service a file it cannot open: the file goes to its directory's owner.
TEST(Connect, ARootMadeDatabaseGoesToItsDirectorysOwner) {
  // Changing ownership needs root; the directory goes to uid and gid 65534, connect run as root
  // must give the new file that same owner, and the child then opens it as that user.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir dir;
  ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
  const std::string path = dir.file("database");
  ASSERT_TRUE(connect(path));

  struct stat file {};
  ASSERT_EQ(::stat(path.c_str(), &file), 0);
  EXPECT_EQ(file.st_uid, 65534u);
  EXPECT_EQ(file.st_gid, 65534u);
  EXPECT_EQ(connect_as_nobody(path), "opened");
}

TEST(Connect, APermissionFailureNamesTheOwnerAndTheUserRunning) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir dir;
  // With 0755 the root-owned directory is not writable by others, so the file stays root's and the
  // unprivileged open must fail.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string path = dir.file("database");
  ASSERT_TRUE(connect(path));  // root's own directory: the file stays root's

  // The message adds the file's owner, group and mode and the running user to SQLite's error,
  // enough to tell which chown or chmod is needed.
  EXPECT_EQ(connect_as_nobody(path), "unable to open database file: Permission denied (" + path +
                                         " belongs to root:root, mode 0660; this program runs as "
                                         "nobody)");
  // A file it may read but not write is no better: SQLite would open it read-only.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  EXPECT_EQ(connect_as_nobody(path),
            "unable to open database file for writing: Permission "
            "denied (" +
                path +
                " belongs to root:root, mode 0644; this program runs as "
                "nobody)");
}

// A file name gives the version before its first underscore and the description from the rest with
// underscores as spaces, so 2_b_c.up.sql is version 2, "b c"; only .up.sql files count and the
// result is sorted by version, so 1_a comes first though listed last.
TEST(Migrations, DescriptionsAndOrderComeFromFileNames) {
  auto migrations = up_migrations({{"2_b_c.up.sql", "B", "sum of B"},
                                   {"2_b_c.down.sql", "x", "sum of x"},
                                   {"1_a.up.sql", "A", "sum of A"}});
  ASSERT_EQ(migrations.size(), 2u);
  EXPECT_EQ(migrations[0].version, 1);
  EXPECT_EQ(migrations[1].description, "b c");
  EXPECT_EQ(migrations[1].checksum, "sum of B");
  // Every file of migrations/ is embedded.
  std::size_t files = 0;
  // TOLVANE_SOURCE_DIR comes from the build; counting every .sql file, up and down alike, ties the
  // embedded list to the directory's contents.
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(TOLVANE_SOURCE_DIR) + "/migrations"))
    files += entry.path().extension() == ".sql" ? 1 : 0;
  EXPECT_EQ(embedded_migrations().size(), files);
}

// Every row of every table, with each value's storage class, one line per row.
std::string dump(const std::string& path) {
  // A plain Connection rather than connect, so dumping never migrates the file being compared.
  auto connection = Connection::open(path, std::chrono::seconds(5));
  if (!connection) return "cannot open: " + connection.error().message;
  std::string out;
  for (const char* table : {"daily_stock", "daily_index", "market_closed_date", "telegram_update",
                            "subscriber", "stock_beta", "report"}) {
    sqlite3_stmt* statement = nullptr;
    // Handled updates gained their handled time later (tested with the update log).
    const std::string columns = std::string_view(table) == "telegram_update" ? "last_id" : "*";
    // ORDER BY 1 sorts on the first column so two dumps of the same rows compare equal.
    const std::string sql = "SELECT " + columns + " FROM " + table + " ORDER BY 1";
    if (sqlite3_prepare_v2((*connection)->handle(), sql.c_str(), -1, &statement, nullptr) !=
        SQLITE_OK)
      return "cannot read " + std::string(table);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      out += std::string(table) + ":";
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        // Each value is written as its SQLite storage class followed by its text: 1 integer, 2
        // float, 3 text, 5 null, the last with an empty text after the bar.
        const auto* text = sqlite3_column_text(statement, i);
        out += " " + std::to_string(sqlite3_column_type(statement, i)) + "|" +
               (text ? reinterpret_cast<const char*>(text) : "");
      }
      out += "\n";
    }
    sqlite3_finalize(statement);
  }
  return out;
}

// A database from before user names became optional: the seven earlier migrations and rows.
TEST(Migrations, OptionalUserNamesKeepEveryRow) {
  TempDir dir;
  const std::string path = dir.file("database");
  {
    auto connection = Connection::open(path, std::chrono::seconds(5));
    ASSERT_TRUE(connection) << connection.error().message;
    // Only the first seven migrations are applied, which gives the schema databases had before
    // user names became optional.
    std::vector<Migration> earlier = up_migrations(embedded_migrations());
    std::erase_if(earlier, [](const Migration& m) { return m.version > 20260113201147; });
    ASSERT_EQ(earlier.size(), 7u);
    auto migrated = run_migrations(**connection, earlier);
    ASSERT_TRUE(migrated) << migrated.error().message;
    // Rows are inserted positionally against that older schema, one per table plus a second
    // subscriber, eight in all.
    auto filled = (*connection)->exec(R"(
      INSERT INTO subscriber VALUES
        (7000000001, 'Ann', 'Lee', 'ann_l', '2025-12-10', '2026-01-14', 1),
        (2, 'Bo', '', 'bo', '2025-12-11', '2025-12-11', 0);
      INSERT INTO daily_stock VALUES
        ('2026-01-14', 1, 'John Keells', 'JKH', 12.5, NULL, NULL, 0.5, 4.2, 10, 100, 1250);
      INSERT INTO daily_index VALUES ('2026-01-14', 2, 'ASPI', 'ASPI', 100, 1, 1);
      INSERT INTO market_closed_date VALUES ('2026-01-15', 'Poya');
      INSERT INTO telegram_update VALUES (700100200);
      INSERT INTO stock_beta VALUES ('JKH', 0.5, 1.5);
      INSERT INTO report VALUES (771, 'a.pdf', '2026-01-14 10:15:30', 'T', 'N', 'JKH');
    )");
    ASSERT_TRUE(filled) << filled.error().message;
  }

  const std::string before = dump(path);
  // Eight lines confirm every insert landed before the upgrade runs.
  ASSERT_EQ(std::count(before.begin(), before.end(), '\n'), 8) << before;

  auto pool = connect(path);
  ASSERT_TRUE(pool) << pool.error().message;
  Executor& db = **pool;
  // connect brings the file up to the newest embedded version.
  EXPECT_EQ(text_of(db, "SELECT max(version) FROM _migrations WHERE success"),
            std::to_string(up_migrations(embedded_migrations()).back().version));
  // Every row is kept as it was; the report, stored before, now counts as announced; each
  // subscriber has the choices that give what everybody received before.
  std::string expected = before;
  // The report row gains a trailing integer 1, its announced mark, and each subscriber gains the
  // texts files and all; every other line must match byte for byte, storage classes included.
  const std::string report_row = "report: 1|771 3|a.pdf 3|2026-01-14 10:15:30 3|T 3|N 3|JKH\n";
  ASSERT_NE(expected.find(report_row), std::string::npos) << before;
  expected.replace(expected.find(report_row), report_row.size(),
                   "report: 1|771 3|a.pdf 3|2026-01-14 10:15:30 3|T 3|N 3|JKH 1|1\n");
  for (const std::string row : {"subscriber: 1|2 3|Bo 3| 3|bo 3|2025-12-11 3|2025-12-11 1|0\n",
                                "subscriber: 1|7000000001 3|Ann 3|Lee 3|ann_l 3|2025-12-10 "
                                "3|2026-01-14 1|1\n"}) {
    ASSERT_NE(expected.find(row), std::string::npos) << before;
    expected.replace(expected.find(row), row.size(),
                     row.substr(0, row.size() - 1) + " 3|files 3|all\n");
  }
  EXPECT_EQ(dump(path), expected);

  // Any number of rows without a user name; a user name still belongs to one row.
  const std::string insert =
      "INSERT INTO subscriber (id, first_name, last_name, username, first_registered, "
      "last_registered, active) VALUES ";
  // Two NULL user names are both accepted since SQLite treats NULLs in a UNIQUE column as
  // distinct, while a repeated non-null name is refused.
  EXPECT_TRUE(db.execute(insert + "(3, 'C', '', NULL, '2026-01-14', '2026-01-14', 1)"));
  EXPECT_TRUE(db.execute(insert + "(4, 'D', '', NULL, '2026-01-14', '2026-01-14', 1)"));
  auto taken = db.execute(insert + "(5, 'E', '', 'bo', '2026-01-14', '2026-01-14', 1)");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message, "UNIQUE constraint failed: subscriber.username");
  // An active value outside the allowed ones fails a CHECK constraint; only that part of the
  // message is compared.
  auto inactive = db.execute(insert + "(6, 'F', '', NULL, '2026-01-14', '2026-01-14', 2)");
  ASSERT_FALSE(inactive);
  EXPECT_NE(inactive.error().message.find("CHECK constraint failed"), std::string::npos);
  // A missing first name is still refused after the upgrade.
  auto nameless = db.execute(insert + "(7, NULL, '', NULL, '2026-01-14', '2026-01-14', 1)");
  EXPECT_FALSE(nameless);
}

// A database from before beta values could be missing: every row comes through as it was,
// and a missing value can be stored from then on.
TEST(Migrations, MissingBetaValuesKeepEveryRow) {
  TempDir dir;
  const std::string path = dir.file("database");
  {
    auto connection = Connection::open(path, std::chrono::seconds(5));
    ASSERT_TRUE(connection) << connection.error().message;
    std::vector<Migration> earlier = up_migrations(embedded_migrations());
    // Every migration before the beta change is applied; this cut uses >=, so the named version is
    // left out.
    std::erase_if(earlier, [](const Migration& m) { return m.version >= 20261217150000; });
    ASSERT_TRUE(run_migrations(**connection, earlier));
    // The values mix numbers and quoted strings; the upgrade must keep each value and its storage
    // class exactly as the dump recorded them.
    ASSERT_TRUE(
        (*connection)
            ->exec("INSERT INTO stock_beta VALUES ('JKH.N0000', 0.85, 1.2345), ('A.N0000', 0, 0), "
                   "('B.N0000', '-0.5', '2')"));
  }
  const std::string before = dump(path);

  auto pool = connect(path);
  ASSERT_TRUE(pool) << pool.error().message;
  EXPECT_EQ(dump(path), before);
  // The zeros read back with storage class 3, text, so the values are kept as written, not
  // converted to numbers.
  EXPECT_NE(before.find("stock_beta: 3|A.N0000 3|0 3|0\n"), std::string::npos) << before;
  EXPECT_TRUE((*pool)->execute("INSERT INTO stock_beta VALUES ('C.N0000', NULL, NULL)"));
  // After the upgrade the beta columns accept NULL, and exactly one row holds it.
  EXPECT_EQ(text_of(**pool, "SELECT count(*) FROM stock_beta WHERE asi IS NULL"), "1");
}

// Each test gets a freshly connected, fully migrated database in its own directory; a fatal
// assertion in SetUp stops the test before pool is used.
class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = connect(dir.file("database"));
    ASSERT_TRUE(opened) << opened.error().message;
    pool = *opened;
  }
  TempDir dir;
  // Declared after dir, so the pool is destroyed before the directory is removed.
  std::shared_ptr<Pool> pool;
};

// Numbers are stored as text: the double 12.5 as 12.5, the float 100.0f as 100.0, and the optional
// 12.3f, widened to double, as 12.3000001907349; typeof reports text, and real32 reads the text
// back as 100.0f.
TEST_F(Store, NumbersAreBoundAsNumbersAndKeptAsTheirText) {
  auto insert = [&](Param price) {
    return pool->execute(
        "INSERT INTO daily_stock (date, internal_id, name, symbol, price, change, change_pcnt) "
        "VALUES ($1, $2, 'n', $3, $4, $5, 0)",
        {"2026-01-14", 1u,
         std::string("S") +
             std::to_string(text_of(*pool, "SELECT count(*) FROM daily_stock").size()),
         price, std::optional<float>(12.3f)});
  };
  ASSERT_TRUE(insert(12.5));
  EXPECT_EQ(text_of(*pool, "SELECT price FROM daily_stock"), "12.5");
  ASSERT_TRUE(pool->execute("DELETE FROM daily_stock"));
  ASSERT_TRUE(insert(100.0f));
  EXPECT_EQ(
      text_of(*pool, "SELECT price || ' ' || change || ' ' || typeof(price) FROM daily_stock"),
      "100.0 12.3000001907349 text");
  EXPECT_EQ(
      *pool->one("SELECT price FROM daily_stock", {}, [](const Row& r) { return r.real32(0); }),
      100.0f);
}

// $2 and $1 take the second and first values whatever order the columns are listed in.
TEST_F(Store, ParametersBindByTheirNumberNotTheirPlace) {
  ASSERT_TRUE(pool->execute("INSERT INTO market_closed_date (description, date) VALUES ($2, $1)",
                            {"2026-01-01", "New year"}));
  EXPECT_EQ(text_of(*pool, "SELECT date || '=' || description FROM market_closed_date"),
            "2026-01-01=New year");
}

// text rejects NULL with a decoding message, u32 rejects -1, real rejects non-numeric text, and
// one returns an error rather than a default when there is no row.
TEST_F(Store, RowReadersFailOnNullAndOutOfRange) {
  auto null = pool->one("SELECT NULL", {}, [](const Row& r) { return r.text(0); });
  ASSERT_FALSE(null);
  EXPECT_EQ(null.error().message,
            "error occurred while decoding column 0: unexpected null; try decoding as an `Option`");
  EXPECT_FALSE(pool->one("SELECT -1", {}, [](const Row& r) { return r.u32(0); }));
  EXPECT_FALSE(pool->one("SELECT 'abc'", {}, [](const Row& r) { return r.real(0); }));
  auto none = pool->one("SELECT 1 WHERE 0", {}, [](const Row& r) { return r.integer(0); });
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message,
            "no rows returned by a query that expected to return at least one row");
}

// A transaction dropped without commit rolls back, so the first insert leaves no row;
// commit_transaction takes the transaction by value, hence the move.
TEST_F(Store, TransactionsCommitOrRollBackWhenDropped) {
  {
    auto tx = start_transaction(*pool);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->execute("INSERT INTO telegram_update (last_id) VALUES (1)"));
  }
  EXPECT_EQ(text_of(*pool, "SELECT count(*) FROM telegram_update"), "0");
  auto tx = start_transaction(*pool);
  ASSERT_TRUE(tx->execute("INSERT INTO telegram_update (last_id) VALUES (2)"));
  ASSERT_TRUE(commit_transaction(std::move(*tx)));
  EXPECT_EQ(text_of(*pool, "SELECT group_concat(last_id) FROM telegram_update"), "2");
}

// BEGIN IMMEDIATE on a second handle holds the write lock, so with a 50 ms busy timeout
// start_transaction gives up with SQLite's locked message; after the rollback frees the lock, a
// new transaction starts.
TEST_F(Store, AnotherWriterMakesTransactionsWaitThenFail) {
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(dir.file("database").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto quick = Pool::open(dir.file("database"),
                          Pool::Options{.busy_timeout = std::chrono::milliseconds(50)});
  ASSERT_TRUE(quick);
  auto tx = start_transaction(**quick);
  ASSERT_FALSE(tx);
  EXPECT_EQ(tx.error().code, "db::start_transaction");
  EXPECT_EQ(tx.error().context, "Starting new transaction");
  EXPECT_EQ(tx.error().message, "database is locked");
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_TRUE(start_transaction(**quick));
}

}  // namespace
}  // namespace tolvane::db
