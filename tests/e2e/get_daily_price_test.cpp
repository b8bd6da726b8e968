// `tolvane get-daily-price` end to end: stand-in exchange and Bot API, a real database file,
// the date pinned by faketime.
#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "kit/loopback.hpp"

namespace tolvane::e2e {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// ABAN.N0000 has null high, low and volume fields, which must be stored as NULL rather than zero
// (see stored_stocks).
constexpr std::string_view market_cap_reply = R"({"reqByMarketcap": [
  {"id": 101, "name": "John Keells Holdings PLC", "symbol": "JKH.N0000", "price": 19.5,
   "high": 19.75, "low": 19.25, "change": 0.25, "percentageChange": 1.3, "tradevolume": 1520,
   "sharevolume": 2450000, "turnover": 47775000.5},
  {"id": 102, "name": "Abans PLC", "symbol": "ABAN.N0000", "price": 412.25, "high": null,
   "low": null, "change": -3.5, "percentageChange": -0.84, "tradevolume": null,
   "sharevolume": null, "turnover": null},
  {"id": 103, "name": "Commercial Bank of Ceylon PLC", "symbol": "COMB.N0000", "price": 0.125,
   "high": 0.5, "low": 0.125, "change": 0, "percentageChange": 0, "tradevolume": 3,
   "sharevolume": 40, "turnover": 5}]})";

// Three indices arrive, but the expectations keep only ASI and S&P SL20. The Banks entry (id 7)
// appears neither in indexes_csv nor in stored_indices.
constexpr std::string_view sectors_reply = R"([
  {"id": 1, "indexName": "ASPI", "indexCodeSp": "ASI", "indexValue": 21250.5, "change": -12.25,
   "percentage": -0.06},
  {"id": 7, "indexName": "Banks", "indexCodeSp": "BNK", "indexValue": 1000, "change": 1,
   "percentage": 0.1},
  {"id": 2, "indexName": "S&P Sri Lanka 20", "indexCodeSp": "S&P SL20", "indexValue": 6100.75,
   "change": 3.5, "percentage": 0.05}])";

// What every subscriber receives, byte for byte: sorted by symbol, two decimals, no final
// line feed.
constexpr std::string_view prices_csv =
    "\"Symbol\",\"Price\"\n\"ABAN.N0000\",412.25\n\"COMB.N0000\",0.12\n\"JKH.N0000\",19.50";
// Rows are keyed by indexCodeSp, not indexName, and written with two decimals: 21250.5 becomes
// 21250.50. Unlike the chat summary, there are no thousands separators.
constexpr std::string_view indexes_csv =
    "\"Symbol\",\"Value\"\n\"ASI\",21250.50\n\"S&P SL20\",6100.75";

// Values as the database returns them, in the column order of stocks_of. Prices are kept unrounded
// (0.125, not the CSV's 0.12). Reals read back with a decimal point, so change 0 becomes 0.0 and
// turnover 5 becomes 5.0, while trades and shares stay integers.
const Rows stored_stocks = {
    {"ABAN.N0000", "102", "Abans PLC", "412.25", "NULL", "NULL", "-3.5", "-0.84", "NULL", "NULL",
     "NULL"},
    {"COMB.N0000", "103", "Commercial Bank of Ceylon PLC", "0.125", "0.5", "0.125", "0.0", "0.0",
     "3", "40", "5.0"},
    {"JKH.N0000", "101", "John Keells Holdings PLC", "19.5", "19.75", "19.25", "0.25", "1.3",
     "1520", "2450000", "47775000.5"},
};
// The same index rows as indexes_csv, with the name and change stored as well, ordered by symbol.
const Rows stored_indices = {
    {"ASI", "1", "ASPI", "21250.5", "-12.25", "-0.06"},
    {"S&P SL20", "2", "S&P Sri Lanka 20", "6100.75", "3.5", "0.05"},
};

class DailyPrice : public ::testing::Test {
 protected:
  // Registers good answers for both exchange endpoints. The looped tests below call it again
  // before each case, so an override from the previous case does not carry over.
  void SetUp() override {
    cli.exchange.on("list_by_market_cap", std::string(market_cap_reply));
    cli.exchange.on("allSectors", std::string(sectors_reply));
  }

  // The 11 passed to rows is the number of selected columns, and $1 is bound to the day.
  Rows stocks_of(const std::string& day) {
    return cli.rows(
        "SELECT `symbol`, `internal_id`, `name`, `price`, `high`, `low`, `change`, "
        "`change_pcnt`, `trades`, `shares`, `turnover` FROM `daily_stock` WHERE `date` = $1 "
        "ORDER BY `symbol`",
        11, {day});
  }
  Rows indices_of(const std::string& day) {
    return cli.rows(
        "SELECT `symbol`, `internal_id`, `name`, `price`, `change`, `change_pcnt` "
        "FROM `daily_index` WHERE `date` = $1 ORDER BY `symbol`",
        6, {day});
  }
  // Each entry is the method and path of an exchange request, in arrival order. This lets a test
  // check both which endpoints were hit and in what sequence.
  std::vector<std::string> exchange_paths() {
    std::vector<std::string> paths;
    for (const auto& r : cli.exchange.requests()) paths.push_back(r.method + " " + r.path);
    return paths;
  }

  Cli cli;
};

// Four of the five subscribers are active. 5000000000 does not fit in 32 bits, so it checks that
// chat ids are handled as 64-bit values end to end.
TEST_F(DailyPrice, StoresTheDayAndSendsBothDocumentsToEachActiveSubscriber) {
  cli.subscribe(11, "ann");
  cli.subscribe(5000000000, "bob");
  cli.subscribe(13, "cid");
  cli.subscribe(14, "dan", false);
  cli.subscribe(15, "eve");
  // A 403 for a blocked user is the one answer that marks the subscriber inactive, as active_flags
  // shows at the end.
  cli.bot.answer(
      5000000000,
      {403, R"({"ok":false,"error_code":403,"description":"Forbidden: USER_IS_BLOCKED"})"});
  // A 400 fails this send only; eve stays active.
  cli.bot.answer(15,
                 {400, R"({"ok":false,"error_code":400,"description":"Bad Request: wrong file"})"});

  auto run = cli.run("2026-01-14 10:00:00", {"get-daily-price"});

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  // Each failed send is reported in list order, then the tally.
  EXPECT_EQ(run.err,
            "command::get-daily-price\n\n"
            "  x Attempt to send stock price lists to subscriber eve (15).\n"
            "  `-> Telegram API call failed.\n"
            "      Bad Request: wrong file\n"
            "command::get-daily-price\n\n"
            "  x Attempt to send stock price lists to subscriber bob (5000000000).\n"
            "  `-> Telegram API call failed.\n"
            "      Forbidden: USER_IS_BLOCKED\n"
            "Sent to 2 of 4 subscribers.\n");
  // Market cap is fetched before sectors, and nothing else is requested from the exchange.
  EXPECT_EQ(exchange_paths(),
            (std::vector<std::string>{"POST /api/list_by_market_cap", "POST /api/allSectors"}));
  EXPECT_EQ(stocks_of("2026-01-14"), stored_stocks);
  EXPECT_EQ(indices_of("2026-01-14"), stored_indices);

  const auto calls = cli.bot.calls();
  std::vector<std::string> chats;
  for (const auto& call : calls) {
    SCOPED_TRACE(call.part("chat_id").value_or(""));
    chats.push_back(call.part("chat_id").value_or(""));
    EXPECT_EQ(call.path, "/bot42:secret-token/sendMediaGroup");
    // Every send carries the same five parts. Parts 2 and 3 are the documents, identical for each
    // chat, whichever sends fail.
    ASSERT_EQ(call.parts.size(), 5u);
    EXPECT_EQ(call.parts[1], (RecordedPart{"parse_mode", "MarkdownV2", "", ""}));
    EXPECT_EQ(call.parts[2],
              (RecordedPart{"file1", std::string(prices_csv), "prices.csv", "text/csv"}));
    EXPECT_EQ(call.parts[3],
              (RecordedPart{"file2", std::string(indexes_csv), "indexes.csv", "text/csv"}));
    // The captions' final periods are escaped, as MarkdownV2 requires.
    EXPECT_EQ(media_captions(call),
              (std::vector<std::string>{"Stock price list as of today\\.",
                                        "Market index value list as of today\\."}));
  }
  // Database order, the inactive one left out, every send tried despite the failures.
  EXPECT_EQ(chats, (std::vector<std::string>{"11", "13", "15", "5000000000"}));
  // Only the blocked chat is marked; a refusal for another reason changes nothing.
  EXPECT_EQ(cli.active_flags(),
            (std::map<std::int64_t, bool>{
                {11, true}, {13, true}, {14, false}, {15, true}, {5000000000, false}}));
}

// Asia/Colombo is UTC+5:30, so 00:30 on 15 January local time is 19:00 on 14 January in UTC. The
// rows are dated 2026-01-15, the local day.
TEST_F(DailyPrice, WithoutSubscribersStoresUnderTheLocalDateAndSendsNothing) {
  // 00:30 in Colombo is still the previous day in UTC.
  auto run = cli.run("2026-01-15 00:30:00", {"get-daily-price"}, "Asia/Colombo");

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(stocks_of("2026-01-15"), stored_stocks);
  EXPECT_EQ(indices_of("2026-01-15"), stored_indices);
  EXPECT_TRUE(cli.bot.calls().empty());
}

// The first run stores all three stocks. The second reply lists only JKH.N0000 and omits high, low
// and volumes.
TEST_F(DailyPrice, ASecondRunTheSameDayUpdatesTheRows) {
  ASSERT_EQ(cli.run("2026-01-14 10:00:00", {"get-daily-price"}).status, 0);
  cli.exchange.on("list_by_market_cap", R"({"reqByMarketcap": [
    {"id": 101, "name": "John Keells Holdings PLC", "symbol": "JKH.N0000", "price": 20,
     "change": 0.75, "percentageChange": 3.8}]})");

  auto run = cli.run("2026-01-14 15:00:00", {"get-daily-price"});

  EXPECT_EQ(run.status, 0) << run.err;
  auto expected = stored_stocks;
  // Only JKH's row changes, and every field missing from the new reply becomes NULL rather than
  // keeping the earlier value. ABAN and COMB keep their rows from the first run, and the indices
  // are unchanged because the sectors reply is the same.
  expected[2] = {
      "JKH.N0000", "101", "John Keells Holdings PLC", "20.0", "NULL", "NULL", "0.75", "3.8", "NULL",
      "NULL",      "NULL"};
  EXPECT_EQ(stocks_of("2026-01-14"), expected);
  EXPECT_EQ(indices_of("2026-01-14"), stored_indices);
}

// The cases share one database, so a closed-day row inserted for one case stays for the rest. 17
// and 18 January 2026 are a Saturday and a Sunday and need no row.
TEST_F(DailyPrice, AClosedMarketEndsTheRunBeforeAnyRequest) {
  struct Case {
    std::string command;
    std::string now;
    std::optional<std::optional<std::string>> stored;  // a market_closed_date row for the day
    std::string err;
  };
  // The fourth case stores a row with an empty reason, which the run reports as "Unknow reason".
  // The last case shows that get-intraday-data stops on a weekend too, with the error text given
  // here.
  const std::vector<Case> cases = {
      {"get-daily-price", "2026-01-17 10:00:00", std::nullopt,
       "Error: get-daily-price\n\n  x Market is closed on 2026-01-17\n  `-> Weekend\n\n"},
      {"get-daily-price", "2026-01-18 23:59:00", std::nullopt,
       "Error: get-daily-price\n\n  x Market is closed on 2026-01-18\n  `-> Weekend\n\n"},
      {"get-daily-price", "2026-01-15 09:00:00", std::optional<std::string>("Thai Pongal Day"),
       "Error: get-daily-price\n\n  x Market is closed on 2026-01-15\n  `-> Thai Pongal Day\n\n"},
      {"get-daily-price", "2026-01-16 09:00:00", std::optional<std::string>(),
       "Error: get-daily-price\n\n  x Market is closed on 2026-01-16\n  `-> Unknow reason\n\n"},
      {"get-intraday-data", "2026-01-17 10:00:00", std::nullopt,
       "Error: get-daily-price\n\n  x Market is closed on 2026-01-17\n  `-> Weekend\n\n"},
  };
  cli.subscribe(11, "ann");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " at " + c.now);
    // The row is keyed by the date part of the pinned time, for example 2026-01-15 from
    // "2026-01-15 09:00:00".
    if (c.stored) {
      ASSERT_TRUE(cli.pool()
                      .execute("INSERT INTO `market_closed_date` VALUES ($1, $2)",
                               {c.now.substr(0, 10), *c.stored})
                      .ok());
    }
    auto run = cli.run(c.now, {c.command});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
  // Across all five runs, the checks come before any exchange request, any send or any stored row.
  EXPECT_TRUE(cli.exchange.requests().empty());
  EXPECT_TRUE(cli.bot.calls().empty());
  EXPECT_TRUE(cli.rows("SELECT `symbol` FROM `daily_stock`", 1).empty());
  EXPECT_TRUE(cli.rows("SELECT `symbol` FROM `daily_index`", 1).empty());
  EXPECT_TRUE(cli.rows("SELECT `internal_id` FROM `report`", 1).empty());
}

// After the first case, each case breaks one endpoint while the other still answers well. In the
// third case the market-cap request succeeds, yet no rows are kept.
TEST_F(DailyPrice, AnExchangeFailureStoresNothing) {
  struct Case {
    std::string endpoint;  // empty: nothing listens at the exchange's address
    std::string reply;
    std::string err_start;
  };
  const std::vector<Case> cases = {
      {"", "",
       "Error: cse::get_market_cap_data\n\n"
       "  x Failed to send HTTP request to get market data.\n  `-> "},
      {"list_by_market_cap", R"({"reqByMarketcap": 5})",
       "Error: cse::get_market_cap_data\n\n  x Failed to decode received market data.\n  `-> "},
      {"allSectors", "<html>Service Unavailable</html>",
       "Error: cse::get_sector_data\n\n  x Failed to decode received market sector data.\n  `-> "},
  };
  cli.subscribe(11, "ann");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    // Restores both good answers, so only this case's endpoint misbehaves.
    SetUp();
    // Returns the exchange address to its default, undoing the refused port set by the first case.
    cli.cse_api.reset();
    if (c.endpoint.empty()) {
      // test::refused_port gives a port with nothing listening, so the HTTP request itself fails.
      cli.cse_api = "http://127.0.0.1:" + std::to_string(test::refused_port()) + "/api/";
    } else {
      cli.exchange.on(c.endpoint, c.reply);
    }
    auto run = cli.run("2026-01-14 10:00:00", {"get-daily-price"});
    EXPECT_EQ(run.status, 1);
    // Only the prefix is compared, because the cause after "`-> " depends on the failure.
    EXPECT_EQ(run.err.substr(0, c.err_start.size()), c.err_start);
  }
  EXPECT_TRUE(cli.bot.calls().empty());
  EXPECT_TRUE(cli.rows("SELECT `symbol` FROM `daily_stock`", 1).empty());
  EXPECT_TRUE(cli.rows("SELECT `symbol` FROM `daily_index`", 1).empty());
}

TEST_F(DailyPrice, AnExchangeAnswerOtherThan200IsReportedWithItsStatus) {
  const struct {
    std::string endpoint;
    int status;
    std::string err;
  } cases[] = {
      {"list_by_market_cap", 503,
       "Error: cse::get_market_cap_data\n\n"
       "  x Failed to decode received market data.\n"
       "  `-> The exchange answered 503 Service Unavailable\n\n"},
      {"allSectors", 404,
       "Error: cse::get_sector_data\n\n"
       "  x Failed to decode received market sector data.\n"
       "  `-> The exchange answered 404 Not Found\n\n"},
  };
  cli.subscribe(11, "ann");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    SetUp();
    const int status = c.status;
    // status is copied into the handler rather than read from the loop variable. The error names
    // the HTTP status with its reason phrase, and the HTML body is never decoded.
    cli.exchange.on(c.endpoint, [status](const RecordedRequest&) {
      return Reply{status,
                   "<!DOCTYPE html>\n<html><head><title>" + std::to_string(status) +
                       "</title></head><body><h1>Sorry</h1></body></html>\n",
                   "text/html; charset=utf-8"};
    });
    auto run = cli.run("2026-01-14 10:00:00", {"get-daily-price"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_TRUE(cli.bot.calls().empty());
  EXPECT_TRUE(cli.rows("SELECT `symbol` FROM `daily_stock`", 1).empty());
  EXPECT_TRUE(cli.rows("SELECT `symbol` FROM `daily_index`", 1).empty());
}

TEST_F(DailyPrice, ADatabaseLockedByAnotherWriterStoresNothing) {
  cli.subscribe(11, "ann");
  // Declared outside the block so the outcome survives the writer's scope.
  test::Outcome run;
  {
    // Another program holds the write lock for the whole run, past the busy time-out.
    auto writer = db::start_transaction(cli.pool());
    ASSERT_TRUE(writer.ok());
    // The writer's transaction is still open here and ends only when the block closes, after the
    // run has given up.
    run = cli.run("2026-01-14 10:00:00", {"get-daily-price"});
  }

  EXPECT_EQ(run.status, 1);
  // The run fails at its own transaction start, before storing rows or sending to subscriber 11.
  EXPECT_EQ(run.err,
            "Error: db::start_transaction\n\n  x Starting new transaction\n"
            "  `-> database is locked\n\n");
  EXPECT_TRUE(cli.rows("SELECT `symbol` FROM `daily_stock`", 1).empty());
  EXPECT_TRUE(cli.bot.calls().empty());
}

}  // namespace
}  // namespace tolvane::e2e
