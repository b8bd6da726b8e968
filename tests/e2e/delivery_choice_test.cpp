// What the daily and intraday runs send each subscriber by their /daily and /reports choices,
// end to end: the built cli against the stand-ins, with watchlists in the database.
#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "kit/markdown_v2.hpp"
#include "telegram/model/preferences.hpp"

namespace tolvane::e2e {
namespace {

using telegram::model::DailyChoice;
using telegram::model::ReportsChoice;

constexpr std::string_view market_cap_reply = R"({"reqByMarketcap": [
  {"id": 101, "name": "John Keells Holdings PLC", "symbol": "JKH.N0000", "price": 19.5,
   "high": 19.75, "low": 19.25, "change": 0.25, "percentageChange": 1.3, "tradevolume": 1520,
   "sharevolume": 2450000, "turnover": 47775000.5},
  {"id": 102, "name": "Abans PLC", "symbol": "ABAN.N0000", "price": 412.25, "high": null,
   "low": null, "change": -3.5, "percentageChange": -0.84, "tradevolume": 2,
   "sharevolume": 20, "turnover": 8245},
  {"id": 103, "name": "Commercial Bank of Ceylon PLC", "symbol": "COMB.N0000", "price": 0.125,
   "high": 0.5, "low": 0.125, "change": 0, "percentageChange": 0, "tradevolume": 3,
   "sharevolume": 40, "turnover": 5}]})";

constexpr std::string_view sectors_reply = R"([
  {"id": 1, "indexName": "ASPI", "indexCodeSp": "ASI", "indexValue": 21250.5, "change": -12.25,
   "percentage": -0.06},
  {"id": 2, "indexName": "S&P Sri Lanka 20", "indexCodeSp": "S&P SL20", "indexValue": 6100.75,
   "change": 3.5, "percentage": 0.05}])";

const std::string market_part =
    "*Market summary*\n```\n"
    "ASPI      21,250.50  -12.25  -0.06%\n"
    "S&P SL20   6,100.75   +3.50  +0.05%\n"
    "```\n"
    "Up 1 · Down 1 · Unchanged 1\n"
    "*Top gains*\n```\nJKH.N0000  19.50  +0.25  +1.30%\n```\n"
    "*Top falls*\n```\nABAN.N0000  412.25  -3.50  -0.84%\n```\n";

class DeliveryChoice : public ::testing::Test {
 protected:
  // Returns void because each ASSERT_TRUE only ends this helper on failure. The choices and the
  // watchlist are set after cli.subscribe, against the id it created.
  void subscribe(std::int64_t id, DailyChoice daily, ReportsChoice reports,
                 std::vector<std::string> watched) {
    cli.subscribe(id, "user" + std::to_string(id));
    ASSERT_TRUE(telegram::model::set_daily_choice(cli.pool(), id, daily));
    ASSERT_TRUE(telegram::model::set_reports_choice(cli.pool(), id, reports));
    for (const auto& symbol : watched)
      ASSERT_TRUE(telegram::model::watchlist_add(cli.pool(), id, symbol));
  }

  // "chat method" for each Bot API call, in order.
  std::vector<std::string> sends() {
    std::vector<std::string> out;
    for (const auto& call : cli.bot.calls()) {
      // A call without chat_id yields an entry that starts with a space. The method is whatever
      // follows the last slash, so a path ending in /sendMessage gives sendMessage.
      out.push_back(call.part("chat_id").value_or("") + " " +
                    call.path.substr(call.path.rfind('/') + 1));
    }
    return out;
  }

  Cli cli;
};

// Each DailyChoice is used once. Files gets one sendMediaGroup, summary one sendMessage, and both
// gets the documents before the text. Subscriber 14 chose off and gets no call at all, despite its
// watchlist.
TEST_F(DeliveryChoice, TheDailyRunSendsWhatEachSubscriberChose) {
  cli.exchange.on("list_by_market_cap", std::string(market_cap_reply));
  cli.exchange.on("allSectors", std::string(sectors_reply));
  subscribe(11, DailyChoice::files, ReportsChoice::all, {"JKH.N0000"});
  subscribe(12, DailyChoice::summary, ReportsChoice::all, {"JKH.N0000", "ABAN.N0000"});
  subscribe(13, DailyChoice::both, ReportsChoice::all, {});
  subscribe(14, DailyChoice::off, ReportsChoice::all, {"JKH.N0000"});

  auto run = cli.run("2026-01-14 10:00:00", {"get-daily-price"});

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(sends(), (std::vector<std::string>{"11 sendMediaGroup", "12 sendMessage",
                                               "13 sendMediaGroup", "13 sendMessage"}));
  // Indexed in the order checked above: 0 and 2 are the media groups of 11 and 13, and 1 and 3 are
  // the texts of 12 and 13.
  const auto calls = cli.bot.calls();
  ASSERT_EQ(calls.size(), 4u);
  // The documents are the same bytes whatever else a subscriber receives.
  EXPECT_EQ(calls[0].parts[2].value, calls[2].parts[2].value);
  EXPECT_EQ(calls[0].parts[3].value, calls[2].parts[3].value);
  // Prices are sorted by symbol and kept to two decimals, so 0.125 comes out as 0.12.
  EXPECT_EQ(
      calls[0].parts[2].value,
      "\"Symbol\",\"Price\"\n\"ABAN.N0000\",412.25\n\"COMB.N0000\",0.12\n\"JKH.N0000\",19.50");
  const std::string twelve = calls[1].part("text").value_or("");
  // The watchlist block is sorted by symbol even though JKH.N0000 was added first. Its prices are
  // right-aligned to the widest one, 412.25, so 19.50 gets padding.
  EXPECT_EQ(twelve, market_part +
                        "*Your watchlist*\n```\n"
                        "ABAN.N0000  412.25  -3.50  -0.84%\n"
                        "JKH.N0000    19.50  +0.25  +1.30%\n"
                        "```\n"
                        "_Price list of 14 Jan 2026_");
  EXPECT_EQ(calls[1].part("parse_mode").value_or(""), "MarkdownV2");
  const std::string thirteen = calls[3].part("text").value_or("");
  // An empty watchlist gets a hint line instead of a code block, with its period escaped for
  // MarkdownV2.
  EXPECT_EQ(thirteen, market_part +
                          "*Your watchlist*\n_Add stocks with /watch to see them here\\._\n"
                          "_Price list of 14 Jan 2026_");
  // Both texts must parse as MarkdownV2, the parse_mode the Bot API was told to expect.
  for (const auto& text : {twelve, thirteen}) {
    const auto error = test::markdown_v2_error(text);
    EXPECT_FALSE(error) << *error;
  }
}

// Report 1 (JKH) goes to 11 and 12. Report 2 (COMB) goes only to 11, because 13 watches
// COMB.X0000. Report 3 goes to 11 and 13, and 14 gets nothing. Sends follow report order, then
// subscriber id.
TEST_F(DeliveryChoice, TheIntradayRunSendsEachReportToWhoeverChoseIt) {
  // 11 all; 12 watchlist with JKH.N0000; 13 watchlist with COMB.X0000; 14 off.
  subscribe(11, DailyChoice::files, ReportsChoice::all, {});
  subscribe(12, DailyChoice::files, ReportsChoice::watchlist, {"JKH.N0000"});
  subscribe(13, DailyChoice::files, ReportsChoice::watchlist, {"COMB.X0000"});
  subscribe(14, DailyChoice::files, ReportsChoice::off, {"JKH.N0000"});
  // Builds one announcement whose id also names its file, for example r/1.pdf for id 1.
  const auto report = [](int id, std::string_view symbol, std::string_view uploaded) {
    return R"({"id": )" + std::to_string(id) + R"(, "symbol": ")" + std::string(symbol) +
           R"(", "name": "Company", "path": "r/)" + std::to_string(id) +
           R"(.pdf", "fileText": "Notice", "uploadedDate": ")" + std::string(uploaded) + "\"}";
  };
  cli.exchange.on("getFinancialAnnouncement",
                  R"({"reqFinancialAnnouncemnets": [)" +
                      report(1, "JKH", "02 Mar 2026 10:00:00 AM") + ", " +
                      report(2, "COMB", "02 Mar 2026 11:00:00 AM") + ", " +
                      report(3, "COMB.X0000", "02 Mar 2026 12:00:00 PM") + "]}");

  auto run = cli.run("2026-03-03 09:00:00", {"get-intraday-data"});

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // A bare symbol stands for its .N0000 line only; a report nobody asked for is still marked.
  EXPECT_EQ(sends(),
            (std::vector<std::string>{"11 sendDocument", "12 sendDocument", "11 sendDocument",
                                      "11 sendDocument", "13 sendDocument"}));
  // All three report rows end with announced = 1 after this single run.
  EXPECT_EQ(cli.rows("SELECT COUNT(*) FROM `report` WHERE `announced` = 1", 1),
            (std::vector<std::vector<std::string>>{{"3"}}));
}

}  // namespace
}  // namespace tolvane::e2e
