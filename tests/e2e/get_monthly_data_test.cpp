// `tolvane get-monthly-data` end to end. The one-second pacing between beta requests is
// real, so the stock lists stay at two stocks.
#include <gtest/gtest.h>

#include <chrono>

#include "cse/model/beta.hpp"
#include "cse/model/stock.hpp"
#include "e2e/harness.hpp"

namespace tolvane::e2e {
namespace {

using namespace std::chrono;
using cse::model::Beta;
using cse::model::Stock;

constexpr std::string_view beta_header = "\"Symbol\",\"ASPI Beta\",\"S&P SL20 Beta\"";

class MonthlyData : public ::testing::Test {
 protected:
  // The 9 January list holds only C, and the 13 January list holds B and A. Betas are stored for
  // A, B and Z. Z is on no list, so it is never requested, yet it stays in the table and the CSV.
  void SetUp() override {
    // An older list whose stock must not be asked for, then the most recent one.
    store_list(2026y / January / 9d, {"C.N0000"});
    store_list(2026y / January / 13d, {"B.N0000", "A.N0000"});
    store_beta({"A.N0000", 0.85f, 1.2f});
    store_beta({"B.N0000", 1, 1});
    store_beta({"Z.N0000", 2, 0.5f});
    // The handler runs on the server's thread, so it takes the mutex before touching `asked` and
    // `replies`.
    cli.exchange.on("companyInfoSummery", [this](const RecordedRequest& request) {
      const auto fields = form(request);
      // The symbol is the value of the first form field. An empty form records "", which matches
      // no answer and gets the 500 page.
      const std::string symbol = fields.empty() ? "" : fields.front().second;
      std::lock_guard lock(mutex);
      asked.emplace_back(symbol, steady_clock::now());
      auto reply = replies.find(symbol);
      if (reply == replies.end()) return Reply{500, "<html>error</html>", "text/html"};
      return Reply{200, reply->second};
    });
  }

  void store_list(date::Date day, const std::vector<std::string>& symbols) {
    std::vector<Stock> stocks;
    for (const auto& symbol : symbols) {
      Stock stock;
      // Every stock shares id 1 and price 10; only the symbols and the list date matter to these
      // tests.
      stock.id = 1;
      stock.name = "Company " + symbol;
      stock.symbol = symbol;
      stock.price = 10;
      stocks.push_back(stock);
    }
    ASSERT_TRUE(Stock::save(cli.pool(), day, stocks).ok());
  }
  void store_beta(const Beta& beta) { ASSERT_TRUE(Beta::save(cli.pool(), beta).ok()); }

  // The exchange's answer for `symbol`.
  void answer(const std::string& symbol, std::string_view asi, std::string_view snp) {
    std::lock_guard lock(mutex);
    replies[symbol] = R"({"reqSymbolBetaInfo": {"triASIBetaValue": )" + std::string(asi) +
                      R"(, "betaValueSPSL": )" + std::string(snp) +
                      R"(}, "reqSymbolInfo": {"symbol": ")" + symbol + R"("}})";
  }

  std::vector<std::string> asked_symbols() {
    std::lock_guard lock(mutex);
    std::vector<std::string> symbols;
    for (const auto& [symbol, at] : asked) symbols.push_back(symbol);
    return symbols;
  }

  // Consecutive beta requests arrive at least a second apart.
  void expect_paced() {
    std::lock_guard lock(mutex);
    for (std::size_t i = 1; i < asked.size(); ++i) {
      EXPECT_GE(asked[i].second - asked[i - 1].second, milliseconds(1000)) << "request " << i;
    }
  }

  // Rows are ordered by symbol: index 0 is A, 1 is B and 2 is Z.
  std::vector<std::vector<std::string>> betas() {
    return cli.rows("SELECT `symbol`, `asi`, `snp` FROM `stock_beta` ORDER BY `symbol`", 3);
  }

  std::mutex mutex;
  std::vector<std::pair<std::string, steady_clock::time_point>> asked;
  std::map<std::string, std::string> replies;
  // Last, so its stand-ins stop (and their threads are joined) before what they read goes.
  Cli cli;
};

// Only B changes (1 to 1.5), so A's and Z's rows stay as they were. jane's 403 is reported and
// switches her off, and the run still exits 0.
TEST_F(MonthlyData, ChangedValuesAreStoredAndTheTableSentToEachSubscriber) {
  cli.subscribe(11, "ann");
  cli.subscribe(12, "jane");
  cli.bot.answer(
      12, {403, R"({"ok":false,"error_code":403,"description":"Forbidden: USER_IS_BLOCKED"})"});
  answer("A.N0000", "0.85", "1.2");
  answer("B.N0000", "1.5", "1");
  const auto before = betas();

  auto run = cli.run("2026-02-02 08:00:00", {"get-monthly-data"});

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  // jane's failed send is reported and the run goes on.
  EXPECT_EQ(run.err,
            "command::get-monthly-data\n\n"
            "  x Attempt to send stock beta CSV to subscriber jane (12).\n"
            "  `-> Telegram API call failed.\n"
            "      Forbidden: USER_IS_BLOCKED\n"
            "Sent to 1 of 2 subscribers.\n");
  // The most recent list in the order the store reads it; the older list is left alone.
  EXPECT_EQ(asked_symbols(), (std::vector<std::string>{"A.N0000", "B.N0000"}));
  expect_paced();

  auto after = betas();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], (std::vector<std::string>{"B.N0000", "1.5", "1.0"}));
  EXPECT_EQ(after[2], before[2]);

  const auto calls = cli.bot.calls();
  ASSERT_EQ(calls.size(), 2u);
  const std::string csv =
      std::string(beta_header) + "\n\"A.N0000\",0.85,1.2\n\"B.N0000\",1.5,1\n\"Z.N0000\",2,0.5";
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].path, "/bot42:secret-token/sendMediaGroup");
    EXPECT_EQ(calls[i].part("chat_id").value_or(""), i == 0 ? "11" : "12");
    // The call has four multipart parts, and parts[2] is the CSV file.
    ASSERT_EQ(calls[i].parts.size(), 4u);
    EXPECT_EQ(calls[i].parts[2], (RecordedPart{"file1", csv, "beta-values.csv", "text/csv"}));
    EXPECT_EQ(media_captions(calls[i]),
              (std::vector<std::string>{"Beta values of each stock as of today\\."}));
  }
  EXPECT_EQ(cli.active_flags(), (std::map<std::int64_t, bool>{{11, true}, {12, false}}));
}

TEST_F(MonthlyData, UnchangedValuesSendNothing) {
  cli.subscribe(11, "ann");
  answer("A.N0000", "0.85", "1.2");
  // "1" and "1.0" equal the stored values, so nothing changes and nothing is sent.
  answer("B.N0000", "1", "1.0");
  const auto before = betas();

  auto run = cli.run("2026-02-02 08:00:00", {"get-monthly-data"});

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(asked_symbols(), (std::vector<std::string>{"A.N0000", "B.N0000"}));
  expect_paced();
  EXPECT_EQ(betas(), before);
  EXPECT_TRUE(cli.bot.calls().empty());
}

TEST_F(MonthlyData, AFailedSaveIsReportedAndTheOtherStocksStillRefreshed) {
  // SQLite itself refuses A's update, as a full disk or a broken file would.
  ASSERT_TRUE(cli.pool()
                  .execute("CREATE TRIGGER `refuse_a` BEFORE UPDATE ON `stock_beta` WHEN "
                           "NEW.`symbol` = 'A.N0000' BEGIN SELECT RAISE(ABORT, 'refused'); END")
                  .ok());
  answer("A.N0000", "0.9", "1.2");
  answer("B.N0000", "1.25", "0.75");

  // Nobody is subscribed: the change is stored, nothing is read back or sent.
  auto run = cli.run("2026-02-02 08:00:00", {"get-monthly-data"});

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "command::get-monthly-data\n\n"
            "  x Failed to save stock beta record to database.\n"
            "  `-> Updating stock beta record A.N0000 to database\n");
  auto after = betas();
  ASSERT_EQ(after.size(), 3u);
  // A keeps its old value: the stored 0.85f, widened to a double, reads back as 0.850000023841858
  // rather than 0.9.
  EXPECT_EQ(after[0][1], "0.850000023841858");
  EXPECT_EQ(after[1], (std::vector<std::string>{"B.N0000", "1.25", "0.75"}));
  EXPECT_TRUE(cli.bot.calls().empty());
}

// No answer is set for B, so it gets the 500 page after A is saved. A's new values survive, and
// the run exits 1 before sending anything.
TEST_F(MonthlyData, AnExchangeFailureEndsTheRunKeepingEarlierSaves) {
  cli.subscribe(11, "ann");
  answer("A.N0000", "0.5", "0.25");  // B.N0000 gets an error page

  auto run = cli.run("2026-02-02 08:00:00", {"get-monthly-data"});

  EXPECT_EQ(run.status, 1);
  const std::string start =
      "Error: cse::get_beta\n\n  x Failed to decode received stock beta values.\n  `-> ";
  EXPECT_EQ(run.err.substr(0, start.size()), start);
  EXPECT_EQ(asked_symbols(), (std::vector<std::string>{"A.N0000", "B.N0000"}));
  EXPECT_EQ(betas()[0], (std::vector<std::string>{"A.N0000", "0.5", "0.25"}));
  EXPECT_TRUE(cli.bot.calls().empty());
}

// There is no fixture here, so no price list is stored, and the run fails before making any
// exchange request.
TEST(MonthlyDataEmpty, WithoutAStoredListFailsBeforeAnyRequest) {
  Cli cli;
  auto run = cli.run("2026-02-02 08:00:00", {"get-monthly-data"});

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "Error: model::StockList::recent\n\n"
            "  x Load recent stock price list from database\n"
            "  `-> No price list is stored yet\n"
            "  help: Run `tolvane get-daily-price` first: the beta values are fetched for the "
            "stocks of the latest stored price list.\n\n");
  EXPECT_TRUE(cli.exchange.requests().empty());
}

}  // namespace
}  // namespace tolvane::e2e
