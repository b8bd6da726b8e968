// `tolvane update` end to end: the price file stored under its date, the administrator's
// notice, and the file failures that store nothing.
#include <gtest/gtest.h>

#include "e2e/harness.hpp"

namespace tolvane::e2e {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Decoding ignores an unknown key ("unknown") and accepts a stock whose optional fields are null
// or absent; only the first stock has high, trades and turnover.
constexpr std::string_view price_file = R"({"reqByMarketcap": [
  {"id": 101, "name": "John Keells Holdings PLC", "symbol": "JKH.N0000", "price": 19.5,
   "high": 19.75, "low": null, "change": 0.25, "percentageChange": 1.3, "tradevolume": 15,
   "sharevolume": null, "turnover": 290.5, "unknown": [1, 2]},
  {"id": 102, "name": "Abans PLC", "symbol": "ABAN.N0000", "price": 2.675, "change": -3.5,
   "percentageChange": -0.84}]})";

// The CSV attached to the notice has quoted headers and rows sorted by symbol, with prices at two
// decimals: 19.5 is shown as 19.50, and 2.675 as 2.67.
constexpr std::string_view price_csv =
    "\"Symbol\",\"Price\"\n\"ABAN.N0000\",2.67\n\"JKH.N0000\",19.50";

// These are the rows of price_file as prices_of returns them: sorted by symbol, with a missing or
// null field read back as NULL. The price 2.675 reads back as 2.67499995231628, the nearest
// single-precision value.
const Rows stored_prices = {
    {"ABAN.N0000", "102", "2.67499995231628", "NULL", "NULL", "-3.5", "-0.84", "NULL", "NULL",
     "NULL"},
    {"JKH.N0000", "101", "19.5", "19.75", "NULL", "0.25", "1.3", "15", "NULL", "290.5"},
};

// Each test builds its own Cli. Files from write and rows from prices_of both go through that
// Cli's directory and database.
class UpdateCommand : public ::testing::Test {
 protected:
  // The file is written in binary so the bytes reach it exactly as given; the not-UTF-8 case
  // depends on this. The relative name passed to update finds the file in cli.dir.
  void write(const std::string& name, std::string_view content) {
    std::ofstream(cli.dir.file(name), std::ios::binary) << content;
  }

  // Ten columns, ordered by symbol, so a day's rows can be compared with stored_prices as a whole.
  Rows prices_of(const std::string& day) {
    return cli.rows(
        "SELECT `symbol`, `internal_id`, `price`, `high`, `low`, `change`, `change_pcnt`, "
        "`trades`, `shares`, `turnover` FROM `daily_stock` WHERE `date` = $1 ORDER BY `symbol`",
        10, {day});
  }

  Cli cli;
};

// 2026-01-17 is a Saturday, which trading-day reports as closed, yet update stores the prices.
// Without --notify the subscriber gets nothing, and the exchange is never asked.
TEST_F(UpdateCommand, StoresTheFileUnderTheGivenDateEvenOnAWeekend) {
  write("prices.json", price_file);
  cli.subscribe(11, "ann");
  // A row of the same day and symbol is replaced; one of another symbol stays.
  ASSERT_TRUE(cli.pool()
                  .execute("INSERT INTO `daily_stock` VALUES ('2026-01-17', 101, 'Old', "
                           "'JKH.N0000', 1, 1, 1, 1, 1, 1, 1, 1), ('2026-01-17', 7, 'Kept', "
                           "'KEPT.N0000', 3, NULL, NULL, 0, 0, NULL, NULL, NULL)")
                  .ok());

  // The run's clock says 2026-01-20, so a row under 2026-01-17 can only come from the --date flag.
  auto run = cli.run("2026-01-20 10:00:00", {"update", "prices.json", "--date", "2026-01-17"});

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  auto expected = stored_prices;
  // KEPT.N0000 sorts after ABAN and JKH, so it goes at index 2. The old JKH row is gone, and the
  // file's row has taken its place.
  expected.insert(expected.begin() + 2,
                  {"KEPT.N0000", "7", "3", "NULL", "NULL", "0", "0", "NULL", "NULL", "NULL"});
  EXPECT_EQ(prices_of("2026-01-17"), expected);
  EXPECT_TRUE(cli.bot.calls().empty());
  EXPECT_TRUE(cli.exchange.requests().empty());
}

TEST_F(UpdateCommand, WithoutADateStoresUnderTheLocalTodayOncePerSymbol) {
  write("prices.json", price_file);

  // 00:30 in Colombo is still the previous day in UTC.
  auto first = cli.run("2026-01-15 00:30:00", {"update", "prices.json"}, "Asia/Colombo");
  // The second run passes an absolute path and runs ten minutes later on the same local day. Its
  // rows replace the first run's, so each symbol is stored once.
  auto second =
      cli.run("2026-01-15 00:40:00", {"update", cli.dir.file("prices.json")}, "Asia/Colombo");

  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(prices_of("2026-01-15"), stored_prices);
  // Nothing lands under the UTC date of 2026-01-14.
  EXPECT_EQ(cli.rows("SELECT `date` FROM `daily_stock` WHERE `date` <> '2026-01-15'", 1), Rows{});
}

// The subscriber in chat 11 receives nothing. The one media-group call goes to chat 900. An empty
// list still sends a CSV holding only the header line.
TEST_F(UpdateCommand, NotifySendsThePricesToTheAdministratorOnly) {
  struct Case {
    std::string_view file;
    std::string_view csv;
  };
  const Case cases[] = {
      {price_file, price_csv},
      {R"({"reqByMarketcap": []})", "\"Symbol\",\"Price\""},
  };
  cli.subscribe(11, "ann");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.csv);
    write("prices.json", c.file);
    // Calls accumulate across the cases, so each case counts only the calls made after this point.
    const auto before = cli.bot.calls().size();

    auto run =
        cli.run("2026-01-20 10:00:00", {"update", "prices.json", "-d", "2026-01-17", "--notify"});

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const auto calls = cli.bot.calls();
    ASSERT_EQ(calls.size(), before + 1);
    const auto& call = calls.back();
    EXPECT_EQ(call.path, "/bot42:secret-token/sendMediaGroup");
    EXPECT_EQ(call.part("chat_id").value_or(""), "900");
    ASSERT_EQ(call.parts.size(), 4u);
    // The third of the four parts is the CSV. Its file name carries the --date day.
    EXPECT_EQ(call.parts[2],
              (RecordedPart{"file1", std::string(c.csv), "prices-2026-01-17.csv", "text/csv"}));
    // The caption escapes hyphens and the full stop with backslashes, as Telegram's MarkdownV2
    // requires.
    EXPECT_EQ(
        media_captions(call),
        (std::vector<std::string>{"Manually updated stock price list for 2026\\-01\\-17\\."}));
  }
  // Both cases wrote to 2026-01-17, and the empty second list left the first list's rows in place.
  EXPECT_EQ(prices_of("2026-01-17"), stored_prices);
}

TEST_F(UpdateCommand, AFailedNoticeEndsWithOneAndKeepsTheList) {
  write("prices.json", price_file);
  // The administrator's chat is answered with a 401, so sending the notice fails.
  cli.bot.answer(admin_chat,
                 {401, R"({"ok":false,"error_code":401,"description":"Unauthorized"})"});

  // With no --date, the list goes under the run's own day, 2026-01-20. -n is the short form of
  // --notify.
  auto run = cli.run("2026-01-20 10:00:00", {"update", "prices.json", "-n"});

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "Error: telegram::send\n\n  x Telegram API call failed.\n"
            "  `-> {\"ok\":false,\"error_code\":401,\"description\":\"Unauthorized\"}\n\n");
  EXPECT_EQ(prices_of("2026-01-20"), stored_prices);
}

// Each failure ends with status 1, stores no row and sends no notice, even though --notify is
// given.
TEST_F(UpdateCommand, AFileThatCannotBeReadOrDecodedStoresNothing) {
  struct Case {
    std::string_view what;
    std::optional<std::string> content;  // none: no such file
    std::string err_start;
  };
  const std::string read_failed =
      "Error: command::update\n\n  x Failed to read price data file.\n  `-> ";
  const std::string parse_failed =
      "Error: command::update\n\n  x Failed to parse JSON data.\n  `-> ";
  const Case cases[] = {
      {"missing", std::nullopt, read_failed + "No such file or directory\n\n"},
      {"not UTF-8", std::string(R"({"reqByMarketcap": [], "x": ")") + "\xC3\x28\"}",
       read_failed + "stream did not contain valid UTF-8\n\n"},
      {"without the list", R"({"reqByMarket": []})", parse_failed},
      {"not JSON", R"({"reqByMarketcap": [})", parse_failed},
      {"a stock without its price",
       R"({"reqByMarketcap": [{"id": 1, "name": "A", "symbol": "A", "change": 0,
           "percentageChange": 0}]})",
       parse_failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The file is removed at the start of every case, so the missing case really has no file and
    // no case sees the previous case's content.
    std::filesystem::remove(cli.dir.file("prices.json"));
    if (c.content) write("prices.json", *c.content);

    auto run = cli.run("2026-01-20 10:00:00", {"update", "prices.json", "--notify"});

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // Only the fixed prefix is compared; the rest is the reader's or decoder's own wording.
    EXPECT_EQ(run.err.substr(0, c.err_start.size()), c.err_start);
    // A decoder message names where the problem is.
    if (c.err_start == parse_failed) {
      EXPECT_NE(run.err.find("line "), std::string::npos) << run.err;
    }
  }
  EXPECT_EQ(cli.rows("SELECT `symbol` FROM `daily_stock`", 1), Rows{});
  EXPECT_TRUE(cli.bot.calls().empty());
}

}  // namespace
}  // namespace tolvane::e2e
