// `tolvane trading-day` end to end, as the scheduled units ask it before each run: the date
// pinned by faketime, the non-trading days in a real database file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "e2e/harness.hpp"

namespace tolvane::e2e {
namespace {

// The arguments the unit's ExecCondition= gives the cli, checking that it runs the cli.
std::vector<std::string> condition_of(const std::string& unit) {
  std::ifstream file(std::string(TOLVANE_SOURCE_DIR) + "/packaging/systemd/" + unit);
  std::string line;
  while (std::getline(file, line)) {
    if (!line.starts_with("ExecCondition=")) continue;
    std::istringstream words(line.substr(line.find('=') + 1));
    std::string program;
    words >> program;
    EXPECT_EQ(program, "@bindir@/tolvane");
    std::vector<std::string> args;
    for (std::string word; words >> word;) args.push_back(word);
    return args;
  }
  ADD_FAILURE() << unit << " has no ExecCondition=";
  return {};
}

TEST(TradingDay, AnswersByStatusAsTheScheduledUnitsAskIt) {
  struct Case {
    std::string now;
    std::optional<std::optional<std::string>> stored;  // a market_closed_date row for the day
    int status;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"2026-01-14 15:00:00", std::nullopt, 0, ""},
      {"2026-01-17 15:00:00", std::nullopt, 1, "Market is closed on 2026-01-17 (Weekend)\n"},
      {"2026-01-18 09:30:00", std::nullopt, 1, "Market is closed on 2026-01-18 (Weekend)\n"},
      {"2026-01-15 09:30:00", std::optional<std::string>("Thai Pongal Day"), 1,
       "Market is closed on 2026-01-15 (Thai Pongal Day)\n"},
      {"2026-01-16 15:00:00", std::optional<std::string>(), 1, "Market is closed on 2026-01-16\n"},
  };
  for (const std::string unit : {"tolvane-daily.service", "tolvane-intraday.service"}) {
    const auto args = condition_of(unit);
    Cli cli;
    for (const auto& c : cases) {
      SCOPED_TRACE(unit + " at " + c.now);
      if (c.stored) {
        ASSERT_TRUE(cli.pool()
                        .execute("INSERT INTO `market_closed_date` VALUES ($1, $2)",
                                 {c.now.substr(0, 10), *c.stored})
                        .ok());
      }
      auto run = cli.run(c.now, args, "Asia/Colombo");
      EXPECT_EQ(run.status, c.status);
      EXPECT_EQ(run.out, c.out);
      EXPECT_EQ(run.err, "");
    }
    // Asking changes nothing but the pruning every closed-day check does.
    EXPECT_EQ(cli.rows("SELECT `date` FROM `market_closed_date`", 1),
              (std::vector<std::vector<std::string>>{{"2026-01-16"}}));
    EXPECT_TRUE(cli.exchange.requests().empty());
    EXPECT_TRUE(cli.bot.calls().empty());
  }
}

}  // namespace
}  // namespace tolvane::e2e
