// The bot's answers on a real SQLite file holding two small price lists: the matching rules,
// the limits, the texts as a subscriber reads them, and that each is valid MarkdownV2.
#include "telegram/model/answers.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "cse/model/index.hpp"
#include "cse/model/stock.hpp"
#include "db/db.hpp"
#include "kit/markdown_v2.hpp"
#include "support/market_db.hpp"
#include "support/scratch_db.hpp"
#include "telegram/model/preferences.hpp"
#include "telegram/model/subscriber.hpp"

namespace tolvane::telegram::model {
namespace {

using namespace std::chrono;
using cse::model::Stock;

// dec15 and dec16 are the two stored price list days. dec16 is the newer one, so every answer that
// reads a list shows its values and ends with the dated line below.
const date::Date dec15 = 2026y / December / 15d;
const date::Date dec16 = 2026y / December / 16d;
// Ann's id, created in SetUp. Tests that use other ids (2 and 3) create those rows themselves or
// rely on them having no row at all.
constexpr std::int64_t ann = 7000000001;

// Fills only the fields the answers read. trades defaults to no value: ABAN.N0000 is built that
// way, has no Trades line on its card, and is left out of the movers and their counts.
Stock stock(std::string symbol, std::string name, float price, float change, double percent,
            std::optional<std::uint32_t> trades = std::nullopt) {
  Stock s;
  s.symbol = std::move(symbol);
  s.name = std::move(name);
  s.price = price;
  s.change = change;
  s.percentage_change = percent;
  s.tradevolume = trades;
  return s;
}

// Fails with the parser's error followed by the whole reply. The streamed message is built only
// when the check fails, that is only when error holds a value, so `*error` is never read on an
// empty optional.
void expect_markdown(const std::string& reply) {
  const auto error = test::markdown_v2_error(reply);
  EXPECT_FALSE(error) << *error << " in:\n" << reply;
}

class Answers : public ::testing::Test {
 protected:
  // Stores nine stocks on two days, index values on the same two days, then Ann as a subscriber
  // registered on dec15, so the watchlist and choice commands have a row to work on.
  void SetUp() override {
    // Only JKH.N0000 has high, low, share volume and turnover. So only its card shows Day range,
    // Shares and Turnover, and the movers' Turnover line equals this one value, 47,775,000.50.
    auto jkh = stock("JKH.N0000", "John Keells Holdings PLC", 19.5f, 0.25f, 1.3, 1520);
    jkh.high = 19.75f;
    jkh.low = 19.25f;
    jkh.sharevolume = 2450000;
    jkh.turnover = 47775000.5;
    std::vector<Stock> today = {
        jkh,
        stock("JKH.X0000", "John Keells Holdings PLC (non-voting)", 17, -0.5f, -2.86, 12),
        stock("COMB.N0000", "Commercial Bank of Ceylon PLC", 150.25f, 0, 0, 40),
        stock("HNB.X0000", "Hatton National Bank PLC", 260, 5, 1.96, 7),
        stock("SAMP.N0000", "Sampath Bank PLC", 80.5f, -1.25f, -1.53, 300),
        stock("NDB.N0000", "National Development Bank PLC", 99, 2, 2.06, 3),
        stock("SEYB.N0000", "Seylan Bank PLC", 55, -3, -5.17, 5),
        stock("ABAN.N0000", "Abans PLC", 412.25f, 0, 0),
        stock("CWM.N0000", "C.W. Mackie_Co [1] *Ltd*", 70, 10, 16.67, 1),
    };
    // Yesterday's price is today's price minus today's change. For example JKH.N0000 gives 19.5 -
    // 0.25 = 19.25, which the chart caption shows as its first value, "19.25 → 19.50".
    auto yesterday = today;
    for (auto& s : yesterday) s.price -= s.change;
    save(dec15, yesterday);
    save(dec16, today);
    // Both days of index values go in one transaction. dec16 also holds "Banks" (id 7), which
    // /index and the summary leave out: they show only ASPI and S&P SL20.
    auto tx = db::start_transaction(pool);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(cse::model::Index::save(
        *tx, dec15,
        {{1, "ASPI", "ASI", 21262.75f, 10, 0.05}, {2, "S&P", "S&P SL20", 6097.25f, 1, 0.02}}));
    ASSERT_TRUE(cse::model::Index::save(*tx, dec16,
                                        {{1, "ASPI", "ASI", 21250.5f, -12.25f, -0.06},
                                         {7, "Banks", "BNK", 1000, 1, 0.1},
                                         {2, "S&P", "S&P SL20", 6100.75f, 3.5f, 0.05}}));
    ASSERT_TRUE(db::commit_transaction(std::move(*tx)));
    ASSERT_TRUE(Subscriber::create(pool, Subscriber{ann, "Ann", "Lee", "ann", dec15, true}));
  }

  // ASSERT_TRUE inside a helper returns only from the helper, not from SetUp. The failure, with
  // the save's error message, still fails the test.
  void save(const date::Date& day, const std::vector<Stock>& stocks) {
    auto saved = Stock::save(pool, day, stocks);
    ASSERT_TRUE(saved) << saved.error().message;
  }

  // The lists as the answers read them, from `from` (the fixture's file by default).
  cse::model::Market latest() { return latest(pool); }
  // Reads the newest stored lists through Market::latest. A failed read becomes an exception from
  // ok, and gtest reports it as a failure of the running test.
  cse::model::Market latest(db::Pool& from) { return ok(cse::model::Market::latest(from)); }

  // Unwraps a Result. On failure it throws std::runtime_error carrying the error's message, which
  // stops the test at the first failed call; otherwise it moves the value out.
  template <class T>
  T ok(Result<T> result) {
    if (!result) throw std::runtime_error(result.error().message);
    return std::move(*result);
  }

  // Member order matters: scratch is declared first, so it is constructed before pool binds to the
  // pool it owns.
  test::ScratchDb scratch;
  db::Pool& pool = scratch.pool();
};

// Card layout: the bold symbol and name are escaped, the code block inside is not. Labels are
// padded to the longest label present plus two spaces: "Day range" is 9 characters, so values
// start at column 11, while HNB's card, whose longest label is 6, starts them at 8.
const std::string jkh_card =
    "*JKH\\.N0000* John Keells Holdings PLC\n"
    "```\n"
    "Price      19.50\n"
    "Change     +0.25 (+1.30%)\n"
    "Day range  19.25 - 19.75\n"
    "Trades     1,520\n"
    "Shares     2,450,000\n"
    "Turnover   47,775,000.50\n"
    "```";
// Closes every answer that reads a price list. The underscores make it italic.
const std::string dated = "_Price list of 16 Dec 2026_";

TEST_F(Answers, PriceMatchesSymbolsByTheRulesAndNamesTheDate) {
  struct Row {
    const char* arguments;
    std::string reply;
  };
  // The hint that follows "No stock matches *…*". Its leading "\\." ends that sentence.
  const std::string no_match_tail =
      "\\. Try a symbol or a word of the name, e\\.g\\. /price JKH COMB\n\n" + dated;
  // Matching rules, row by row. A full symbol matches in any case. "jkh" gives JKH.N0000 alone
  // rather than both JKH symbols, and "hnb" finds HNB.X0000. Commas, spaces and a newline all
  // separate words, and a stock matched twice gets one card. A name word gives its matches by
  // symbol, at most 5 followed by a hint. A word found in one name only ("abans", "mackie") gives
  // that stock's card. An index name points to /index and /chart. Typed text is escaped inside the
  // bold.
  const Row rows[] = {
      {"JKH.N0000", jkh_card + "\n\n" + dated},
      {"jkh.n0000", jkh_card + "\n\n" + dated},
      {"jkh", jkh_card + "\n\n" + dated},
      {"  JKH ,jkh\n", jkh_card + "\n\n" + dated},
      {"hnb",
       "*HNB\\.X0000* Hatton National Bank PLC\n```\nPrice   260.00\nChange  +5.00 (+1.96%)\n"
       "Trades  7\n```\n\n" +
           dated},
      {"abans",
       "*ABAN\\.N0000* Abans PLC\n```\nPrice   412.25\nChange  0.00 (0.00%)\n```\n\n" + dated},
      {"keells",
       "*keells* matches these stocks:\n`JKH.N0000` John Keells Holdings PLC\n"
       "`JKH.X0000` John Keells Holdings PLC \\(non\\-voting\\)\n\n" +
           dated},
      {"Bank",
       "*Bank* matches these stocks:\n`COMB.N0000` Commercial Bank of Ceylon PLC\n"
       "`HNB.X0000` Hatton National Bank PLC\n`NDB.N0000` National Development Bank PLC\n"
       "`SAMP.N0000` Sampath Bank PLC\n`SEYB.N0000` Seylan Bank PLC\n\n" +
           dated},
      {"PLC",
       "*PLC* matches more than 5 stocks:\n`ABAN.N0000` Abans PLC\n"
       "`COMB.N0000` Commercial Bank of Ceylon PLC\n`HNB.X0000` Hatton National Bank PLC\n"
       "`JKH.N0000` John Keells Holdings PLC\n"
       "`JKH.X0000` John Keells Holdings PLC \\(non\\-voting\\)\n"
       "_Type more of the name to narrow it down\\._\n\n" +
           dated},
      {"ZZZ", "No stock matches *ZZZ*" + no_match_tail},
      {"a_b*", "No stock matches *a\\_b\\**" + no_match_tail},
      {"JKH.P0000", "No stock matches *JKH\\.P0000*" + no_match_tail},
      {"aspi",
       "*aspi* is an index, not a stock: see /index, or /chart aspi for its chart\\.\n\n" + dated},
      {"mackie",
       "*CWM\\.N0000* C\\.W\\. Mackie\\_Co \\[1\\] \\*Ltd\\*\n```\nPrice   70.00\n"
       "Change  +10.00 (+16.67%)\nTrades  1\n```\n\n" +
           dated},
  };
  // SCOPED_TRACE adds the row's arguments to any failure inside the loop, so a failing row can be
  // told apart.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.arguments);
    // latest() is read again for each row; the rows do not change the stored lists.
    const auto reply = answer_price(latest(), row.arguments);
    EXPECT_EQ(reply, row.reply);
    expect_markdown(reply);
  }
}

// Zero words and more than ten are refused before any lookup. Exactly ten are answered one by one,
// and an unmatched word among them gets its own "No stock matches" line.
TEST_F(Answers, PriceTakesOneToTenSymbols) {
  // A lone space counts as no symbol at all.
  const auto none = answer_price(latest(), " ");
  EXPECT_EQ(none, "Send /price with 1 to 10 symbols, e\\.g\\. /price JKH COMB");
  const auto eleven = answer_price(latest(), "a b c d e f g h i j k");
  // The refusal reports how many words were sent, here 11.
  EXPECT_EQ(eleven, "At most 10 symbols at a time, please; you sent 11\\.");
  // Ten words, counted as sent: JKH and JKH.X0000 are both present, and ZZZ is unmatched.
  const auto ten = answer_price(latest(), "JKH COMB HNB SAMP NDB SEYB ABAN CWM JKH.X0000 ZZZ");
  EXPECT_NE(ten.find("*SEYB\\.N0000*"), std::string::npos);
  EXPECT_NE(ten.find("No stock matches *ZZZ*"), std::string::npos);
  for (const auto& reply : {none, eleven, ten}) expect_markdown(reply);
}

// Telegram refuses a text longer than 4,096 characters: words that match nothing are repeated
// shortened, and only the first three are answered in full.
TEST_F(Answers, RepliesToManyUnknownWordsStayShort) {
  // An unknown word of 500 letters, long enough that echoing it in full would take much of
  // Telegram's limit.
  const std::string long_word(500, 'q');
  // JKH is sent last, yet its card opens the reply. bank, keells and plc get their full lists.
  // zzz, yyy and the long word are gathered on one "Not one stock either" line.
  const auto price = answer_price(latest(), "bank keells plc zzz yyy " + long_word + " JKH");
  EXPECT_EQ(price.substr(0, jkh_card.size()), jkh_card);
  EXPECT_NE(price.find("*plc* matches more than 5 stocks:"), std::string::npos) << price;
  // The long word is echoed as its first 32 letters followed by "…".
  EXPECT_NE(price.find("\nNot one stock either: zzz, yyy, " + std::string(32, 'q') + "…\n"),
            std::string::npos)
      << price;
  expect_markdown(price);

  std::string fifty;
  // Fifty words of about 65 characters each ("PLC0" plus 60 q's, and so on), none of them a symbol
  // or a name word.
  for (int i = 0; i < 50; ++i) fifty += "PLC" + std::to_string(i) + long_word.substr(0, 60) + " ";
  const auto watched = ok(watch(pool, latest(), ann, fifty));
  // 4096 is the text limit named above. Nothing is added, so the watchlist stays empty.
  EXPECT_LT(watched.size(), 4096u);
  EXPECT_EQ(ok(watchlist(pool, ann)).size(), 0u);
  expect_markdown(watched);
  // Removing the same fifty words must also stay under the limit and be valid MarkdownV2.
  const auto unwatched = ok(unwatch(pool, latest(), ann, fifty));
  EXPECT_LT(unwatched.size(), 4096u);
  expect_markdown(unwatched);
}

TEST_F(Answers, NoStoredListIsSaid) {
  // A second, fresh file with no price list and no index values. Each answer says so instead of
  // failing.
  test::ScratchDb empty;
  EXPECT_EQ(answer_price(latest(empty.pool()), "JKH"), "No price list is stored yet\\.");
  EXPECT_EQ(answer_movers(latest(empty.pool())), "No price list is stored yet\\.");
  EXPECT_EQ(answer_index(latest(empty.pool())), "No index values are stored yet\\.");
}

// Only ASPI and S&P SL20 are listed, though dec16 also holds Banks. Values are grouped by
// thousands and right-aligned, and changes are signed. The percentages are the stored ones: ASPI
// -0.06, S&P SL20 +0.05.
TEST_F(Answers, IndexShowsAspiAndSnpOfTheLatestDay) {
  const auto reply = answer_index(latest());
  EXPECT_EQ(reply,
            "*Market indices*\n```\n"
            "ASPI      21,250.50  -12.25  -0.06%\n"
            "S&P SL20   6,100.75   +3.50  +0.05%\n"
            "```\n" +
                dated);
  expect_markdown(reply);
}

TEST_F(Answers, MoversRankTradedStocksByChangePercent) {
  const auto reply = answer_movers(latest());
  EXPECT_EQ(reply,
            "*Top gains*\n```\n"
            "CWM.N0000   70.00  +10.00  +16.67%\n"
            "NDB.N0000   99.00   +2.00   +2.06%\n"
            "HNB.X0000  260.00   +5.00   +1.96%\n"
            "JKH.N0000   19.50   +0.25   +1.30%\n"
            "```\n"
            "*Top falls*\n```\n"
            "SEYB.N0000  55.00  -3.00  -5.17%\n"
            "JKH.X0000   17.00  -0.50  -2.86%\n"
            "SAMP.N0000  80.50  -1.25  -1.53%\n"
            "```\n"
            "Up 4 · Down 3 · Unchanged 1\n"
            "Turnover 47,775,000\\.50\n" +
                dated);
  expect_markdown(reply);
}

TEST_F(Answers, WatchAddsUpToFiftyAndNamesWhatItCannotAdd) {
  // With no entries the answer is a hint, not an empty table.
  EXPECT_EQ(ok(answer_watchlist(pool, latest(), ann)),
            "Your watchlist is empty\\. Add stocks with /watch, e\\.g\\. /watch JKH COMB");
  // jkh and HNB are added. zzz matches nothing. bank matches several stocks, so it is listed and
  // adds none. JKH.N0000 is the same stock as jkh and is not reported again.
  const auto added = ok(watch(pool, latest(), ann, "jkh HNB zzz bank JKH.N0000"));
  EXPECT_EQ(added,
            "Added: JKH\\.N0000, HNB\\.X0000\n"
            "No stock matches *zzz*\\. Try a symbol or a word of the name, e\\.g\\. /watch JKH "
            "COMB\n"
            "*bank* matches these stocks:\n`COMB.N0000` Commercial Bank of Ceylon PLC\n"
            "`HNB.X0000` Hatton National Bank PLC\n`NDB.N0000` National Development Bank PLC\n"
            "`SAMP.N0000` Sampath Bank PLC\n`SEYB.N0000` Seylan Bank PLC\n"
            "_2 stocks on your watchlist: see /watchlist_");
  // Sending a stock already on the list changes nothing and says so. The count line stays at 2.
  EXPECT_EQ(ok(watch(pool, latest(), ann, "JKH")),
            "Already on your watchlist: JKH\\.N0000\n_2 stocks on your watchlist: see /watchlist_");
  // The stored watchlist comes back sorted by symbol: HNB.X0000 before JKH.N0000, though added
  // after it.
  EXPECT_EQ(ok(watchlist(pool, ann)), (std::vector<std::string>{"HNB.X0000", "JKH.N0000"}));
  const auto list = ok(answer_watchlist(pool, latest(), ann));
  EXPECT_EQ(list,
            "*Your watchlist \\(2\\)*\n```\n"
            "HNB.X0000  260.00  +5.00  +1.96%\n"
            "JKH.N0000   19.50  +0.25  +1.30%\n"
            "```\n" +
                dated);
  for (const auto& reply : {added, list}) expect_markdown(reply);

  // Fill to 50 with a larger list, then the 51st is refused by name.
  test::make_market(pool, {60, 1, 2026y / December / 17d, 3});
  std::string many;
  // 48 symbols on top of the two already stored make exactly 50.
  for (std::size_t i = 0; i < 48; ++i) many += test::symbol_of(i) + " ";
  const auto filled = ok(watch(pool, latest(), ann, many));
  EXPECT_NE(filled.find("_50 stocks on your watchlist"), std::string::npos) << filled;
  // The 51st is refused, and the reply names it and the limit. The stored count stays at 50.
  const auto refused = ok(watch(pool, latest(), ann, test::symbol_of(50)));
  EXPECT_EQ(refused,
            "Not added, your watchlist is full \\(50 stocks\\): AABY\\.N0000\\. Make room with "
            "/unwatch\\.\n_50 stocks on your watchlist: see /watchlist_");
  EXPECT_EQ(ok(watchlist(pool, ann)).size(), 50u);
  // The older stocks are not in the newest list: shown as such, not dropped.
  const auto old = ok(answer_watchlist(pool, latest(), ann));
  EXPECT_NE(old.find("\nJKH.N0000   not listed\n"), std::string::npos) << old;
  for (const auto& reply : {filled, refused, old}) expect_markdown(reply);
}

TEST_F(Answers, UnwatchRemovesByTheSameRules) {
  // Three entries added directly, so unwatch is tested without going through watch.
  ASSERT_TRUE(watchlist_add(pool, ann, "JKH.N0000"));
  ASSERT_TRUE(watchlist_add(pool, ann, "HNB.X0000"));
  ASSERT_TRUE(watchlist_add(pool, ann, "ABAN.N0000"));
  // Words are matched as /price matches them ("jkh" gives JKH.N0000, "abans" gives ABAN.N0000).
  // comb matches a stock that is not on the list and is echoed as typed.
  const auto reply = ok(unwatch(pool, latest(), ann, "jkh hnb abans comb"));
  EXPECT_EQ(reply,
            "Removed: JKH\\.N0000, HNB\\.X0000, ABAN\\.N0000\nNot on your watchlist: comb\n"
            "_0 stocks on your watchlist: see /watchlist_");
  EXPECT_TRUE(ok(watchlist(pool, ann)).empty());
  expect_markdown(reply);
  // An empty argument removes nothing and gives the usage hint.
  EXPECT_EQ(ok(unwatch(pool, latest(), ann, "")),
            "Send /unwatch with the symbols to remove, e\\.g\\. /unwatch JKH");
}

// The rows run in order against one subscriber, so each row sees the choice stored by the rows
// before it. An empty argument shows the current choice: files at first, summary once set. An
// unknown word, or an extra word as in "off now", is refused and changes nothing.
TEST_F(Answers, DailyAndReportsShowAndStoreTheChoice) {
  struct Row {
    std::function<Result<std::string>(std::string_view)> choose;
    const char* argument;
    std::string reply;
  };
  // Bind pool and ann, so daily and reports share one signature in the row table.
  const auto daily = [&](std::string_view a) { return choose_daily(pool, ann, a); };
  const auto reports = [&](std::string_view a) { return choose_reports(pool, ann, a); };
  // The reports "watchlist" row adds the empty-watchlist hint because Ann has none.
  const Row rows[] = {
      {daily, "",
       "After the close you receive *files*: the price list and the index values as two CSV "
       "documents\\.\nChange it with /daily files, summary, both or off\\."},
      {daily, "SUMMARY",
       "Done\\. After the close you will receive *summary*: one short summary: the indices, the "
       "day's movers and your watchlist\\."},
      {daily, "",
       "After the close you receive *summary*: one short summary: the indices, the day's "
       "movers and your watchlist\\.\nChange it with /daily files, summary, both or off\\."},
      {daily, "weekly", "Choose one of files, summary, both or off, e\\.g\\. /daily summary"},
      {daily, "off now", "Choose one of files, summary, both or off, e\\.g\\. /daily summary"},
      {daily, "both",
       "Done\\. After the close you will receive *both*: the two CSV documents, then the "
       "summary\\."},
      {reports, "",
       "You receive *all*: every company announcement\\.\nChange it with /reports all, "
       "watchlist or off\\."},
      {reports, "watchlist",
       "Done\\. You will receive *watchlist*: the announcements of the stocks on your "
       "watchlist\\.\nYour watchlist is empty: add stocks with /watch\\."},
      {reports, "off", "Done\\. You will receive *off*: no announcements\\."},
      {reports, "some", "Choose one of all, watchlist or off, e\\.g\\. /reports watchlist"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.argument);
    const auto reply = ok(row.choose(row.argument));
    EXPECT_EQ(reply, row.reply);
    expect_markdown(reply);
  }
  // The last accepted rows were "both" and "off". The refused rows after them left these choices
  // as they were.
  EXPECT_EQ(ok(daily_choice(pool, ann)), DailyChoice::both);
  EXPECT_EQ(ok(reports_choice(pool, ann)), ReportsChoice::off);
}

TEST_F(Answers, ForgetDeletesTheRowAndTheWatchlist) {
  // A watchlist entry and a non-default choice are set first, so forget has something to remove.
  ASSERT_TRUE(watchlist_add(pool, ann, "JKH.N0000"));
  ASSERT_TRUE(set_daily_choice(pool, ann, DailyChoice::off));
  const auto reply = ok(forget(pool, ann));
  EXPECT_EQ(reply,
            "Everything stored about you is gone: your subscription, your choices and your "
            "watchlist\\. Send /start to begin afresh\\.");
  expect_markdown(reply);
  EXPECT_FALSE(ok(Subscriber::find(pool, ann)));
  // Counts the whole table: only Ann had entries, so any row left would be hers.
  const auto left = ok(pool.one("SELECT COUNT(*) FROM `watchlist`", {},
                                [](const db::Row& r) { return r.integer(0); }));
  EXPECT_EQ(left, 0);
  // /start later begins afresh: the defaults again, an empty watchlist.
  ASSERT_TRUE(Subscriber::create(pool, Subscriber{ann, "Ann", "Lee", "ann", dec16, true}));
  EXPECT_EQ(ok(daily_choice(pool, ann)), DailyChoice::files);
  EXPECT_TRUE(ok(watchlist(pool, ann)).empty());
}

// Ann is active with the defaults, Bo is inactive with reports off, Cy is active with summary and
// watchlist. The choice counts include the inactive row: files 2 is Ann and Bo. Watchlists counts
// subscribers who have one, so Cy's two entries count as 1.
TEST_F(Answers, StatsCountsSubscribersChoicesAndTheLatestData) {
  ASSERT_TRUE(Subscriber::create(pool, Subscriber{2, "Bo", "", std::nullopt, dec15, false}));
  ASSERT_TRUE(Subscriber::create(pool, Subscriber{3, "Cy", "", std::nullopt, dec15, true}));
  ASSERT_TRUE(set_daily_choice(pool, 3, DailyChoice::summary));
  ASSERT_TRUE(set_reports_choice(pool, 3, ReportsChoice::watchlist));
  ASSERT_TRUE(set_reports_choice(pool, 2, ReportsChoice::off));
  ASSERT_TRUE(watchlist_add(pool, 3, "JKH.N0000"));
  ASSERT_TRUE(watchlist_add(pool, 3, "HNB.X0000"));
  // One announcement row inserted directly. Its date string is shown as stored on the Announcement
  // line.
  ASSERT_TRUE(pool.execute(
      "INSERT INTO `report` ( `internal_id` , `path` , `date` , `text` , `name` , `symbol` ) "
      "VALUES (1, 'a.pdf', '2026-12-16 14:30:05', 'T', 'N', 'JKH')"));
  const auto reply = ok(answer_stats(pool));
  EXPECT_EQ(reply,
            "*Statistics*\n```\n"
            "Subscribers   2 active, 1 inactive\n"
            "Watchlists    1\n"
            "/daily        files 2, summary 1, both 0, off 0\n"
            "/reports      all 1, watchlist 1, off 1\n"
            "Price list    2026-12-16\n"
            "Announcement  2026-12-16 14:30:05\n"
            "```");
  expect_markdown(reply);
}

// A row with a caption expects a Chart; a row with an empty caption expects a text reply.
TEST_F(Answers, ChartDrawsThePriceListsAskedFor) {
  struct Row {
    const char* arguments;
    std::string caption;  // empty: a text reply, given in `text`
    std::string text;
  };
  // With no count given, 90 lists are asked for but only two are stored, so captions say 2. "snp"
  // names S&P SL20. Its change is worked out from the two values: 3.5 / 6097.25 ≈ 0.057%, shown as
  // +0.06%, where /index shows the stored +0.05%. Counts below 2, or that are not a number, give
  // the usage text.
  const Row rows[] = {
      {"jkh",
       "*JKH\\.N0000* John Keells Holdings PLC\n2 price lists, 15 Dec 2026 to 16 Dec "
       "2026\n19\\.25 → 19\\.50, \\+0\\.25 \\(\\+1\\.30%\\)",
       ""},
      {"ASPI 2",
       "*ASPI*\n2 price lists, 15 Dec 2026 to 16 Dec 2026\n21,262\\.75 → "
       "21,250\\.50, \\-12\\.25 \\(\\-0\\.06%\\)",
       ""},
      {"snp",
       "*S&P SL20*\n2 price lists, 15 Dec 2026 to 16 Dec 2026\n6,097\\.25 → "
       "6,100\\.75, \\+3\\.50 \\(\\+0\\.06%\\)",
       ""},
      {"jkh 1", "",
       "Send /chart with a symbol, ASPI or SNP, and the number of price lists "
       "\\(2 or more, 90 when not given\\), e\\.g\\. /chart JKH 90, /chart ASPI"},
      {"jkh ninety", "",
       "Send /chart with a symbol, ASPI or SNP, and the number of price "
       "lists \\(2 or more, 90 when not given\\), e\\.g\\. /chart JKH 90, "
       "/chart ASPI"},
      {"zzz", "",
       "No stock matches *zzz*\\. Try a symbol or a word of the name, e\\.g\\. "
       "/chart JKH 90, /chart ASPI"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.arguments);
    auto answer = ok(answer_chart(pool, latest(), row.arguments));
    if (row.caption.empty()) {
      ASSERT_TRUE(std::holds_alternative<std::string>(answer));
      EXPECT_EQ(std::get<std::string>(answer), row.text);
      expect_markdown(std::get<std::string>(answer));
    } else {
      ASSERT_TRUE(std::holds_alternative<Chart>(answer));
      const auto& chart = std::get<Chart>(answer);
      EXPECT_EQ(chart.caption, row.caption);
      expect_markdown(chart.caption);
      // The first eight bytes are the standard PNG file signature.
      EXPECT_EQ(chart.png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    }
  }

  // One stored day: the reply says so.
  save(2026y / December / 17d, {stock("NEW.N0000", "New Listing PLC", 10, 0, 0, 1)});
  // With fewer than two days, a text reply comes back in place of a chart.
  auto single = ok(answer_chart(pool, latest(), "NEW"));
  ASSERT_TRUE(std::holds_alternative<std::string>(single));
  EXPECT_EQ(std::get<std::string>(single),
            "*NEW\\.N0000* New Listing PLC\nOnly 1 day is stored; a chart needs at least 2\\.");
}

TEST_F(Answers, DailySummaryHasTheMarketAndTheSubscribersWatchlist) {
  // GONE.N0000 is in no stored list. It is kept on the watchlist and shown as "not listed".
  ASSERT_TRUE(watchlist_add(pool, ann, "JKH.N0000"));
  ASSERT_TRUE(watchlist_add(pool, ann, "GONE.N0000"));
  // The summary is prepared once for a day, then rendered per subscriber.
  const auto summary = ok(DailySummary::prepare(pool, dec16));
  const auto reply = ok(summary.for_subscriber(pool, ann));
  // The summary shows 3 gains where /movers shows 4. In the watchlist table, prices are
  // right-aligned to the end of "not listed": "GONE.N0000" plus 2 spaces plus 10 characters is 22,
  // and "JKH.N0000" plus 8 spaces plus "19.50" is also 22.
  EXPECT_EQ(reply,
            "*Market summary*\n```\n"
            "ASPI      21,250.50  -12.25  -0.06%\n"
            "S&P SL20   6,100.75   +3.50  +0.05%\n"
            "```\n"
            "Up 4 · Down 3 · Unchanged 1\n"
            "*Top gains*\n```\n"
            "CWM.N0000   70.00  +10.00  +16.67%\n"
            "NDB.N0000   99.00   +2.00   +2.06%\n"
            "HNB.X0000  260.00   +5.00   +1.96%\n"
            "```\n"
            "*Top falls*\n```\n"
            "SEYB.N0000  55.00  -3.00  -5.17%\n"
            "JKH.X0000   17.00  -0.50  -2.86%\n"
            "SAMP.N0000  80.50  -1.25  -1.53%\n"
            "```\n"
            "*Your watchlist*\n```\n"
            "GONE.N0000  not listed\n"
            "JKH.N0000        19.50  +0.25  +1.30%\n"
            "```\n" +
                dated);
  expect_markdown(reply);
  // Id 2 has no row and no watchlist here, yet still gets the market part followed by the hint.
  const auto other = ok(summary.for_subscriber(pool, 2));
  EXPECT_NE(other.find("_Add stocks with /watch to see them here\\._"), std::string::npos);
  expect_markdown(other);
}

}  // namespace
}  // namespace tolvane::telegram::model
