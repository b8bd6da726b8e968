// Exact-output tests of build/tolvane: each run starts in a fresh directory with nothing in
// its environment but what the test gives it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "db/db.hpp"
#include "kit/process.hpp"
#include "support/temp_dir.hpp"

namespace tolvane {
namespace {

using test::Launch;
using test::Outcome;

// Path of the built program; TOLVANE_BIN_DIR comes from the build.
const std::string tolvane_bin = std::string(TOLVANE_BIN_DIR) + "/tolvane";

// Help lines appended to settings load and decode reports, shared so each expected report matches
// byte for byte.
constexpr const char* load_help =
    "  help: Make sure configuration file exists and readable by the user tolvane running as.\n";
constexpr const char* decode_help =
    "  help: Make sure configuration file content is in valid JSON format.\n"
    "        Optionally, you can remove the configuration file and let file with default "
    "configuration to be created.\n";

// Printed to standard output for --help and help, and to standard error with status 2 when no
// subcommand is given.
constexpr const char* top_help =
    "Obtain publicly available information from CSE & distribute to subscribers\n"
    "Usage: tolvane [OPTIONS] SUBCOMMAND\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "  -V,--version                Display program version information and exit\n"
    "  -c,--config FILE=/etc/tolvane.json (Env:TOLVANE_CONFIG)\n"
    "\n"
    "Subcommands:\n"
    "  get-daily-price             Obtain current price list of ASI, S&P SL20 & all stocks\n"
    "  get-monthly-data            Obtain monthly data related to stock & market data\n"
    "  get-intraday-data           Get intraday data related to stock & market information\n"
    "  update                      Update stock price in database via JSON file\n"
    "  notrading                   Update or list non-trading days\n"
    "  trading-day                 Exit with 0 if the market is open today, 1 if closed\n"
    "  webhook                     Register, show or remove the bot's webhook\n"
    "  settings                    Show the effective settings and where each came from\n"
    "  help                        Print this message or the help of the given subcommand(s)\n"
    "\n";

// Every test starts with settings.json pointing the database at a relative path, so the file lands
// in the fixture's directory; tests that need other settings overwrite it or write further files.
class Cli : public ::testing::Test {
 protected:
  Cli() { write("settings.json", R"({"db": {"path": "database"}})"); }

  // Parent directories are created first so names with slashes work; binary mode keeps the content
  // exact.
  void write(const std::string& name, const std::string& content) {
    std::filesystem::create_directories((dir_.path() / name).parent_path());
    std::ofstream(dir_.path() / name, std::ios::binary) << content;
  }

  // Runs the program with only the given environment and the fixture directory, or a subdirectory
  // of it, as working directory; std::nullopt leaves standard output captured rather than sent to
  // a file.
  Outcome run(std::vector<std::string> args, std::vector<std::string> environment = {},
              const std::string& subdir = "") {
    return test::run_program(tolvane_bin, Launch{std::move(args), std::move(environment),
                                                 dir_.path() / subdir, std::nullopt});
  }

  std::string path(const std::string& name) const { return dir_.file(name); }

  test::TempDir dir_;
};

// EXPECT rather than ASSERT, so a mismatch in one stream still reports the other two.
void expect_outcome(const Outcome& got, int status, const std::string& out,
                    const std::string& err) {
  EXPECT_EQ(got.status, status);
  EXPECT_EQ(got.out, out);
  EXPECT_EQ(got.err, err);
}

TEST_F(Cli, NoArgumentsPrintHelpOnStandardErrorWithTwo) {
  expect_outcome(run({}), 2, "", top_help);
}

TEST_F(Cli, HelpAndVersionExitWithZero) {
  expect_outcome(run({"--version"}), 0, "tolvane 0.7.1\n", "");
  expect_outcome(run({"-V"}), 0, "tolvane 0.7.1\n", "");
  expect_outcome(run({"--help"}), 0, top_help, "");
  expect_outcome(run({"help"}), 0, top_help, "");
  expect_outcome(run({"help", "notrading", "set"}), 0,
                 "Add or update non-trading date\n"
                 "Usage: tolvane notrading set [OPTIONS]\n"
                 "\n"
                 "Options:\n"
                 "  -h,--help                   Print this help message and exit\n"
                 "  -d,--date DATE REQUIRED     Non-trading date, YYYY-MM-DD\n"
                 "  -r,--reason REASON          Reason for the market being closed\n"
                 "\n",
                 "");
  expect_outcome(
      run({"trading-day", "--help"}), 0,
      "Exit with 0 if the market is open today, 1 if closed\n"
      "Usage: tolvane trading-day [OPTIONS]\n"
      "\n"
      "Options:\n"
      "  -h,--help                   Print this help message and exit\n"
      "\n"
      "Checks today (in the local time zone, TZ) against weekends and the non-trading days.\n"
      "Exit status: 0 the market is open; 1 it is closed (\"Market is closed on DATE\" and\n"
      "the reason on standard output); 255 after an error. Made for ExecCondition= of a\n"
      "systemd service: 1 skips the run without failing the unit, 255 fails it.\n",
      "");
}

// The table of command-line errors is tests/command/args_test.cpp; this is the program's way
// of reporting one.
TEST_F(Cli, CommandLineErrorsExitWithTwoBeforeSettingsAreRead) {
  // A settings file that would fail to load proves nothing was read.
  write("settings.json", "{");
  // The date fails the calendar check during argument parsing, so status 2 and the usage lines
  // come out before the malformed settings file is opened.
  expect_outcome(run({"-c", "settings.json", "notrading", "set", "-d", "2025-02-30"}), 2, "",
                 "--date: invalid calendar date \"2025-02-30\" (expected YYYY-MM-DD)\n"
                 "Usage: tolvane notrading set [OPTIONS]\n"
                 "Run with --help for more information.\n");
}

TEST_F(Cli, SettingsThatCannotBeLoadedEndTheRun) {
  // /proc/self/mem opens but reading from its start fails with an I/O error, giving a read failure
  // that is not a missing file.
  std::filesystem::create_symlink("/proc/self/mem", path("unreadable.json"));
  write("malformed.json", "{\"db\": {\"path\": \"database\",}}");
  write("object.json", "[]");
  struct Case {
    const char* config;
    const char* cause;
  } cases[] = {
      {"unreadable", "Failed to read unreadable.json: Input/output error"},
      {"malformed.json", "trailing comma at line 1 column 28 in malformed.json"},
      {"object.json",
       "The configuration must be a JSON object, found sequence at line 1 column\n"
       "      1 in object.json"},
  };
  // A long cause is wrapped in the report with a six-space continuation indent, as the object.json
  // case shows.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    expect_outcome(run({"-c", c.config, "notrading"}), 1, "",
                   std::string("Error: settings::load\n\n  x Loading configuration\n  `-> ") +
                       c.cause + "\n" + load_help + "\n");
  }
  // No database file appears, so a settings failure ends the run before any connect.
  EXPECT_FALSE(std::filesystem::exists(path("database")));
}

// NO_GRAPHICS switches to a plain narrated form with one line each for message, severity, cause,
// help and code.
TEST_F(Cli, NarratedReportUnderNoGraphics) {
  write("malformed.json", "{");
  expect_outcome(run({"-c", "malformed.json", "notrading"}, {"NO_GRAPHICS=1"}), 1, "",
                 "Error: Loading configuration\n"
                 "    Diagnostic severity: error\n"
                 "    Caused by: EOF while parsing an object at line 1 column 2 in malformed.json\n"
                 "diagnostic help: Make sure configuration file exists and readable by the user "
                 "tolvane running as.\n"
                 "diagnostic code: settings::load\n"
                 "\n");
}

TEST_F(Cli, SettingsThatCannotBeDecodedEndTheRun) {
  write("server.json", R"({"server": {"udp": 1}})");
  expect_outcome(run({"-c", "server.json", "notrading"}), 1, "",
                 std::string("Error: settings::decode\n\n"
                             "  x Decode loaded configuration\n"
                             "  `-> Invalid server settings: udp:1\n") +
                     decode_help + "\n");
}

// connect fails with SQLite's message and no directory is created under the fixture.
TEST_F(Cli, MissingDatabaseDirectoryEndsTheRun) {
  write("settings.json", R"({"db": {"path": "missing/dir/database"}})");
  expect_outcome(run({"notrading"}, {"TOLVANE_CONFIG=settings.json"}), 1, "",
                 "Error: db::connect\n\n"
                 "  x Connecting to database missing/dir/database\n"
                 "  `-> unable to open database file: No such file or directory\n"
                 "\n");
  EXPECT_FALSE(std::filesystem::exists(path("missing")));
}

TEST_F(Cli, DatabaseOfANewerBuildIsRefusedAndLeftAlone) {
  // The first run creates and migrates the database, so the row added next is the only difference.
  expect_outcome(run({"-c", "settings.json", "notrading"}), 0, " DATE       | DESCRIPTION\n", "");
  {
    auto pool = db::Pool::open(path("database"));
    ASSERT_TRUE(pool);
    ASSERT_TRUE((*pool)->execute(
        "INSERT INTO _migrations (version, description, success, checksum, execution_time) "
        "VALUES (29990101000000, 'newer', TRUE, x'00', 1)"));
  }
  // connect refuses the file for the unknown version, so the set command never writes its row.
  expect_outcome(run({"-c", "settings.json", "notrading", "set", "-d", "2025-12-25"}), 1, "",
                 "Error: db::connect\n\n"
                 "  x Running database migrations on database\n"
                 "  `-> migration 29990101000000 was previously applied but is missing in the\n"
                 "      resolved migrations\n"
                 "\n");
  // Pool::open reads the file without the migration check, showing the refused run left it
  // unchanged.
  auto pool = db::Pool::open(path("database"));
  ASSERT_TRUE(pool);
  auto count = (*pool)->one("SELECT count(*) FROM market_closed_date", {},
                            [](const db::Row& r) { return r.integer(0); });
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 0);
}

// A service manager skips a unit whose condition exits with 1 to 254 and fails it on 255, so
// trading-day must not let an error pass for a closed day.
TEST_F(Cli, TradingDayFailsWith255) {
  // Both a settings failure and a database failure give 255 for trading-day, while get-daily-price
  // with the same database failure exits 1.
  write("broken.json", "{");
  write("nowhere.json", R"({"db": {"path": "missing/dir/database"}})");
  expect_outcome(run({"-c", "broken.json", "trading-day"}), 255, "",
                 "Error: settings::load\n\n"
                 "  x Loading configuration\n"
                 "  `-> EOF while parsing an object at line 1 column 2 in broken.json\n" +
                     std::string(load_help) + "\n");
  expect_outcome(run({"trading-day"}, {"TOLVANE_CONFIG=nowhere.json"}), 255, "",
                 "Error: db::connect\n\n"
                 "  x Connecting to database missing/dir/database\n"
                 "  `-> unable to open database file: No such file or directory\n"
                 "\n");
  // The other subcommands keep 1 for the same failure.
  expect_outcome(run({"-c", "nowhere.json", "get-daily-price"}), 1, "",
                 "Error: db::connect\n\n"
                 "  x Connecting to database missing/dir/database\n"
                 "  `-> unable to open database file: No such file or directory\n"
                 "\n");
}

// set on an existing date replaces its reason, a date without -r lists as "- no reason -",
// removing an absent date still succeeds, and the listing is sorted by date.
TEST_F(Cli, NotradingListsSetsAndRemoves) {
  const std::vector<std::string> env{"TOLVANE_CONFIG=settings.json"};
  const std::string heading = " DATE       | DESCRIPTION\n";
  expect_outcome(run({"notrading"}, env), 0, heading, "");
  expect_outcome(run({"notrading", "set", "-d", "2026-01-14", "-r", "Thai Pongal"}, env), 0, "",
                 "");
  expect_outcome(run({"notrading", "set", "--date", "2025-12-25"}, env), 0, "", "");
  expect_outcome(run({"notrading"}, env), 0,
                 heading + " 2025-12-25 | - no reason -\n 2026-01-14 | Thai Pongal\n", "");
  expect_outcome(run({"notrading", "set", "-d", "2025-12-25", "--reason", "Christmas Day"}, env), 0,
                 "", "");
  expect_outcome(run({"notrading", "remove", "-d", "2026-01-14"}, env), 0, "", "");
  expect_outcome(run({"notrading", "remove", "--date", "2030-01-01"}, env), 0, "", "");
  expect_outcome(run({"notrading"}, env), 0, heading + " 2025-12-25 | Christmas Day\n", "");
}

// Dropping the table after the first run migrated makes the subcommand's query fail; the report
// names its code and SQLite's message exactly once.
TEST_F(Cli, FailingSubcommandPrintsOneReport) {
  expect_outcome(run({"-c", "settings.json", "notrading"}), 0, " DATE       | DESCRIPTION\n", "");
  {
    auto pool = db::Pool::open(path("database"));
    ASSERT_TRUE(pool);
    ASSERT_TRUE((*pool)->execute("DROP TABLE market_closed_date"));
  }
  expect_outcome(run({"-c", "settings.json", "notrading"}), 1, "",
                 "Error: market::get_closed_dates\n\n  x no such table: market_closed_date\n\n");
}

// The program compares JOURNAL_STREAM, a device and inode pair as stat prints with %d:%i, against
// its standard error; when they match, each report line gains a priority prefix, <3> for the error
// and <4> for the warning.
TEST_F(Cli, ReportsCarryJournalPrioritiesOnlyWhenStandardErrorIsTheJournal) {
  {
    auto pool = db::connect(path("database"));
    ASSERT_TRUE(pool);
    ASSERT_TRUE((*pool)->execute("DROP TABLE market_closed_date"));
  }
  // JOURNAL_STREAM names the descriptor the shell hands on as standard error, or another file.
  const auto run_with = [&](const std::string& stream) {
    // The shell expands the stat command and then execs the program, so the descriptor it measured
    // is the one the program inherits; /dev/null gives a pair that does not match.
    return test::run_program(
        "/bin/sh", Launch{{"-c", "JOURNAL_STREAM=" + stream + " exec \"$0\" \"$@\"", tolvane_bin,
                           "-c", "nowhere.json", "notrading"},
                          {"PATH=/usr/bin:/bin", "TOLVANE_DB_PATH=database"},
                          dir_.path(),
                          std::nullopt});
  };
  const std::string report =
      "Error: market::get_closed_dates\n\n  x no such table: market_closed_date\n\n";

  auto journal = run_with("$(stat -L -c %d:%i /proc/self/fd/2)");
  auto elsewhere = run_with("$(stat -L -c %d:%i /dev/null)");

  // Builds the journal form by prefixing every line of the report, blank lines included, with <3>.
  std::string prefixed;
  for (std::size_t start = 0; start < report.size();) {
    const auto end = report.find('\n', start) + 1;
    prefixed += "<3>" + report.substr(start, end - start);
    start = end;
  }
  EXPECT_EQ(journal.status, 1);
  // The first line of standard error is the warning, so the comparison starts after its newline.
  EXPECT_EQ(journal.err.substr(journal.err.find('\n') + 1), prefixed);
  // The warning about the settings file that is not there comes first.
  EXPECT_EQ(journal.err.substr(0, 37), "<4>Warning: no settings file found (t") << journal.err;
  EXPECT_EQ(elsewhere.status, 1);
  EXPECT_EQ(elsewhere.err.substr(elsewhere.err.find('\n') + 1), report);
  EXPECT_EQ(elsewhere.err.substr(0, 34), "Warning: no settings file found (t") << elsewhere.err;
}

// The server does not start on an address that cannot be right, and `settings` says why in
// the same words.
TEST_F(Cli, AServerAddressThatCannotBeRightStopsBothPrograms) {
  // Port 99999 exceeds 65535; the settings subcommand and tolvane-server print the same decode
  // report, naming TOLVANE_SERVER as the source.
  const std::string report =
      "Error: settings::decode\n\n  x Decode loaded configuration\n  `-> server: invalid value: "
      "string \"127.0.0.1:99999\", the port must be a\n      number from 0 to 65535 (from "
      "TOLVANE_SERVER)\n" +
      std::string(decode_help) + "\n";
  const std::vector<std::string> environment = {"TOLVANE_SERVER=127.0.0.1:99999"};
  expect_outcome(run({"-c", "settings.json", "settings"}, environment), 1, "", report);
  const auto server =
      test::run_program(std::string(TOLVANE_BIN_DIR) + "/tolvane-server",
                        Launch{{"-c", "settings.json"}, environment, dir_.path(), std::nullopt});
  expect_outcome(server, 1, "", report);
}

// Writes to /dev/full fail with no space left on the device, and the listing command turns that
// into status 1 instead of exiting 0.
TEST_F(Cli, ListingOnAFullDeviceIsAFailure) {
  Outcome got = test::run_program(
      tolvane_bin, Launch{{"-c", "settings.json", "notrading"}, {}, dir_.path(), "/dev/full"});
  expect_outcome(got, 1, "",
                 "Error: command::notrading\n\n"
                 "  x Failed to write the listing to standard output\n\n");
}

// A .env in an ancestor of the working directory is read: export prefixes and quotes are accepted,
// comments are skipped, and reading stops at the first line that is not an assignment, so the
// later TOLVANE_DB_PATH is never set.
TEST_F(Cli, DotenvOfAParentDirectoryIsHonouredButNeverOverrides) {
  write("dotenv.json", R"({"db": {"path": ")" + path("dotenv.db") + R"("}})");
  write("real.json", R"({"db": {"path": ")" + path("real.db") + R"("}})");
  write(".env",
        "# settings for the tests\n"
        "export TOLVANE_CONFIG=" +
            path("dotenv.json") +
            "\n"
            "TOLVANE_TELEGRAM_KEY='123:abc'\n"
            "this line stops the reading\n"
            "TOLVANE_DB_PATH=" +
            path("never.db") + "\n");
  std::filesystem::create_directories(path("work/deeper"));

  // From work/deeper, the .env two levels up points TOLVANE_CONFIG at dotenv.json.
  expect_outcome(run({"notrading", "set", "-d", "2025-12-25"}, {}, "work/deeper"), 0, "", "");
  EXPECT_TRUE(std::filesystem::exists(path("dotenv.db")));
  EXPECT_FALSE(std::filesystem::exists(path("never.db")));

  // An explicit TOLVANE_CONFIG in the environment wins over the one from .env.
  expect_outcome(run({"notrading", "set", "-d", "2025-12-26"},
                     {"TOLVANE_CONFIG=" + path("real.json")}, "work/deeper"),
                 0, "", "");
  EXPECT_TRUE(std::filesystem::exists(path("real.db")));
  // Listing from work uses dotenv.db again, which holds only the first date; the second went to
  // real.db.
  expect_outcome(run({"notrading"}, {}, "work"), 0,
                 " DATE       | DESCRIPTION\n 2025-12-25 | - no reason -\n", "");
}

}  // namespace
}  // namespace tolvane
