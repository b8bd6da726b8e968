// Report file addresses, and storing reports on a real SQLite file.
#include "cse/model/report.hpp"

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/db.hpp"
#include "db/migrations.hpp"
#include "support/scratch_db.hpp"
#include "support/temp_dir.hpp"

namespace tolvane::cse::model {
namespace {

using namespace std::chrono;

// Only the id, upload time and path vary between the test reports. The symbol, name and text are
// fixed.
Report report(std::uint32_t id, date::DateTime uploaded, std::string path = "upload/a.pdf") {
  return {id,
          "JKH.N0000",
          "JOHN KEELLS HOLDINGS PLC",
          std::move(path),
          "Interim Financial Statements",
          uploaded};
}

const date::DateTime kMorning{2026y / January / 14, hours(10) + minutes(15) + seconds(30)};
const date::DateTime kEvening{2026y / January / 14, hours(22) + minutes(15) + seconds(30)};
// kEarlier falls five days before the other two, and kMorning precedes kEvening on the same day,
// which gives the order earlier, morning, evening.
const date::DateTime kEarlier{2026y / January / 9, hours(23) + minutes(59) + seconds(59)};

TEST(ReportUrl, ResolvesThePathAgainstTheFileHost) {
  struct Case {
    std::string_view base, path, expected;
  };
  // The path is resolved as a relative reference against base. Dot segments are removed, with ".."
  // above the root dropped. A leading slash replaces the base path. A base whose last segment has
  // no trailing slash loses that segment. A path starting with upload_report_file/ gets cmt/
  // placed in front, even under a base path. Spaces, #, ?, brackets, braces, quotes and non-ASCII
  // bytes become %XX, one per byte. A % already followed by two hex digits is kept, while a lone %
  // becomes %25. A ? is encoded rather than starting a query.
  const Case cases[] = {
      {"https://cdn.cse.lk/", "cmt/upload_report_file/771_1653995188360.pdf",
       "https://cdn.cse.lk/cmt/upload_report_file/771_1653995188360.pdf"},
      // The older form of the same path: the host answers 403 without "cmt/".
      {"https://cdn.cse.lk/", "upload_report_file/771_1653995188360.pdf",
       "https://cdn.cse.lk/cmt/upload_report_file/771_1653995188360.pdf"},
      {"https://cdn.cse.lk/files/", "upload_report_file/a b.pdf",
       "https://cdn.cse.lk/files/cmt/upload_report_file/a%20b.pdf"},
      {"https://cdn.cse.lk/files/", "a/b.pdf", "https://cdn.cse.lk/files/a/b.pdf"},
      {"https://cdn.cse.lk/files/", "/a/b.pdf", "https://cdn.cse.lk/a/b.pdf"},
      {"https://cdn.cse.lk/files/index.html", "b.pdf", "https://cdn.cse.lk/files/b.pdf"},
      {"https://cdn.cse.lk", "b.pdf", "https://cdn.cse.lk/b.pdf"},
      {"http://127.0.0.1:8080/", "../up/./b.pdf", "http://127.0.0.1:8080/up/b.pdf"},
      {"https://cdn.cse.lk/a/", "b/../../../c.pdf", "https://cdn.cse.lk/c.pdf"},
      {"https://cdn.cse.lk/a/", "/..", "https://cdn.cse.lk/"},
      {"https://cdn.cse.lk/a/b", "?v=1", "https://cdn.cse.lk/a/%3Fv=1"},
      {"https://cdn.cse.lk/", "upload/Q3 report 2025.pdf",
       "https://cdn.cse.lk/upload/Q3%20report%202025.pdf"},
      {"https://cdn.cse.lk/", "upload/r\xC3\xA9sum\xC3\xA9.pdf",
       "https://cdn.cse.lk/upload/r%C3%A9sum%C3%A9.pdf"},
      {"https://cdn.cse.lk/", "upload/Q3%20report.pdf",
       "https://cdn.cse.lk/upload/Q3%20report.pdf"},
      {"https://cdn.cse.lk/", "upload/100%.pdf", "https://cdn.cse.lk/upload/100%25.pdf"},
      {"https://cdn.cse.lk/", "upload/a#1?.pdf", "https://cdn.cse.lk/upload/a%231%3F.pdf"},
      {"https://cdn.cse.lk/", "upload/[x]{y}\"z\".pdf",
       "https://cdn.cse.lk/upload/%5Bx%5D%7By%7D%22z%22.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto url = report(1, kMorning, std::string(c.path)).url(c.base);
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_EQ(*url, c.expected);
  }
}

// The base must be an absolute URL. An empty, plain or path-only base fails, and so does a path
// that cannot be read as a relative reference. The context quotes the path, not the base.
TEST(ReportUrl, InvalidAddressesFail) {
  struct Case {
    std::string_view base, path;
  };
  const Case cases[] = {
      {"not a url", "a.pdf"},
      {"/relative/", "a.pdf"},
      {"", "a.pdf"},
      {"https://cdn.cse.lk/", "1:a.pdf"},  // neither a scheme nor a relative path
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    auto url = report(1, kMorning, std::string(c.path)).url(c.base);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().code, "cse::Report::url");
    EXPECT_EQ(url.error().context, "Create Url from path \"" + std::string(c.path) + "\"");
    EXPECT_FALSE(url.error().message.empty());
  }
}

class ReportStore : public ::testing::Test {
 protected:
  // Each call runs in its own committed transaction and returns whether a row was actually
  // inserted.
  Result<bool> create(const Report& r) {
    auto tx = TRY(db::start_transaction(database.pool()));
    const bool inserted = TRY(Report::create(tx, r));
    TRY(db::commit_transaction(std::move(tx)));
    return inserted;
  }

  test::ScratchDb database;
};

// The second create uses the same id but a different date, path and text. It must report false and
// leave the first row as it was, so latest still returns the original report.
TEST_F(ReportStore, CreateInsertsOnceAndNeverUpdates) {
  auto first = create(report(9001, kMorning));
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(*first);

  Report changed = report(9001, kEvening, "upload/b.pdf");
  changed.file_text = "Corrected";
  auto second = create(changed);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_FALSE(*second);

  auto latest = Report::latest(database.pool());
  ASSERT_TRUE(latest) << latest.error().message;
  EXPECT_EQ(*latest, report(9001, kMorning));
}

// The date is stored as 24-hour "YYYY-MM-DD HH:MM:SS" text, with kEvening written as 22:15:30.
// Text in this form sorts in the same order as the times it holds.
TEST_F(ReportStore, DateIsStoredAsDateTimeText) {
  ASSERT_TRUE(create(report(1, kEvening)));
  auto text = database.pool().one("SELECT `date` FROM `report`", {},
                                  [](const db::Row& row) { return row.text(0); });
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "2026-01-14 22:15:30");
}

// Reports are inserted as 1, 3, 2, and the newest date does not belong to the last insert, so only
// the date can decide which report is latest.
TEST_F(ReportStore, LatestIsTheReportWithTheLatestDate) {
  ASSERT_TRUE(create(report(1, kMorning)));
  ASSERT_TRUE(create(report(3, kEarlier)));
  ASSERT_TRUE(create(report(2, kEvening)));
  auto latest = Report::latest(database.pool());
  ASSERT_TRUE(latest) << latest.error().message;
  EXPECT_EQ(*latest, report(2, kEvening));
}

// An empty table is a success holding nullopt, not an error.
TEST_F(ReportStore, LatestOfAnEmptyTableIsNone) {
  auto latest = Report::latest(database.pool());
  ASSERT_TRUE(latest) << latest.error().message;
  EXPECT_EQ(*latest, std::nullopt);
}

// Unlike the other failures in these tests, this error carries no context.
TEST_F(ReportStore, UnreadableDateFailsLatestWithoutContext) {
  ASSERT_TRUE(
      database.pool().execute("INSERT INTO `report` (`internal_id`, `path`, `date`, `text`, "
                              "`name`, `symbol`) VALUES (1, 'a.pdf', 'yesterday', 't', 'n', 's')"));
  auto latest = Report::latest(database.pool());
  ASSERT_FALSE(latest);
  EXPECT_EQ(latest.error().code, "model::Report::latest");
  EXPECT_EQ(latest.error().context, std::nullopt);
}

TEST_F(ReportStore, InsertFailureNamesTheReport) {
  ASSERT_TRUE(
      database.pool().execute("CREATE TRIGGER refuse BEFORE INSERT ON `report` "
                              "BEGIN SELECT RAISE(ABORT, 'insert refused'); END"));
  auto created = create(report(42, kMorning));
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().code, "model::Report::create");
  EXPECT_EQ(created.error().context, "Save report 42 to database");
  EXPECT_EQ(created.error().message, "insert refused");
}

// unannounced lists reports by date, earliest first, whatever their ids or insertion order.
// mark_announced with an id removes just that report from the waiting list, and with nullopt it
// clears the reports still waiting.
TEST_F(ReportStore, NewReportsWaitForTheirAnnouncementEarliestFirst) {
  ASSERT_TRUE(create(report(3, kEvening)));
  ASSERT_TRUE(create(report(2, kMorning)));
  ASSERT_TRUE(create(report(1, kEarlier)));

  auto waiting = Report::unannounced(database.pool());
  ASSERT_TRUE(waiting) << waiting.error().message;
  EXPECT_EQ(*waiting,
            (std::vector<Report>{report(1, kEarlier), report(2, kMorning), report(3, kEvening)}));

  ASSERT_TRUE(Report::mark_announced(database.pool(), 2u));
  waiting = Report::unannounced(database.pool());
  ASSERT_TRUE(waiting);
  EXPECT_EQ(*waiting, (std::vector<Report>{report(1, kEarlier), report(3, kEvening)}));

  ASSERT_TRUE(Report::mark_announced(database.pool(), std::nullopt));
  waiting = Report::unannounced(database.pool());
  ASSERT_TRUE(waiting);
  EXPECT_TRUE(waiting->empty());
}

// The database is built with every migration but the last, and a report is inserted in the old
// table layout. The file is then reopened through db::connect, and the report must not count as
// waiting, so the last migration marks existing rows as announced.
TEST(ReportMigration, ReportsStoredBeforeCountAsAnnounced) {
  test::TempDir dir;
  const std::string path = dir.file("database");
  auto all = db::up_migrations(db::embedded_migrations());
  // This pins the migration under test as the last one, so appending a newer migration stops the
  // test here instead of letting it exercise the wrong step.
  ASSERT_EQ(all.back().description, "mark announced reports");
  {
    // The raw connection lives only in this block, so it is closed before db::connect opens the
    // same file.
    auto connection = db::Connection::open(path, std::chrono::milliseconds(5000));
    ASSERT_TRUE(connection);
    auto earlier = std::vector<db::Migration>(all.begin(), all.end() - 1);
    ASSERT_TRUE(db::run_migrations(**connection, earlier));
    // The INSERT has no column list, so it depends on the table's column order before the last
    // migration: id, path, date, text, name, symbol.
    ASSERT_TRUE(
        (*connection)
            ->exec(
                "INSERT INTO `report` VALUES (7, 'a.pdf', '2026-01-14 10:15:30', 't', 'n', 'S')"));
  }
  auto pool = db::connect(path);
  ASSERT_TRUE(pool) << pool.error().message;
  auto waiting = Report::unannounced(**pool);
  ASSERT_TRUE(waiting) << waiting.error().message;
  EXPECT_TRUE(waiting->empty());
}

}  // namespace
}  // namespace tolvane::cse::model
