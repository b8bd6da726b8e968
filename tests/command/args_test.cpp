#include "command/args.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/env_guard.hpp"

namespace tolvane::command {
namespace {

using namespace std::chrono;
using test::EnvGuard;

std::variant<Args, Exit> parse(std::vector<const char*> words) {
  words.insert(words.begin(), "/usr/bin/tolvane");
  return parse_args(words);
}

Exit parse_exit(std::vector<const char*> words) {
  auto parsed = parse(std::move(words));
  if (auto* exit = std::get_if<Exit>(&parsed)) return *exit;
  ADD_FAILURE() << "parsed into a command";
  return {};
}

constexpr date::Date ymd(int y, unsigned m, unsigned d) {
  return year(y) / month(m) / day(d);
}

TEST(Args, ParsesEverySubcommand) {
  struct Case {
    std::vector<const char*> words;
    Command expected;
  } cases[] = {
      {{"get-daily-price"}, GetDailyPrice{}},
      {{"get-monthly-data"}, GetMonthlyData{}},
      {{"get-intraday-data"}, GetIntradayData{}},
      {{"trading-day"}, TradingDay{}},
      {{"update", "prices.json"}, Update{"prices.json", std::nullopt, false}},
      {{"update", "-n", "--date", "2024-02-29", "p.json"},
       Update{"p.json", ymd(2024, 2, 29), true}},
      {{"update", "p.json", "-d", "2025-12-25", "--notify"},
       Update{"p.json", ymd(2025, 12, 25), true}},
      {{"notrading"}, Notrading{}},
      {{"notrading", "set", "-d", "2025-12-25"}, Notrading{Set{ymd(2025, 12, 25), std::nullopt}}},
      {{"notrading", "set", "--date", "2025-01-01", "--reason", "New year"},
       Notrading{Set{ymd(2025, 1, 1), "New year"}}},
      {{"notrading", "set", "-r", "", "-d", "2025-01-01"}, Notrading{Set{ymd(2025, 1, 1), ""}}},
      {{"notrading", "remove", "--date", "1999-12-31"}, Notrading{Remove{ymd(1999, 12, 31)}}},
      {{"webhook", "set", "https://h.example/x"},
       Webhook{WebhookSet{"https://h.example/x", false}}},
      {{"webhook", "set", "--drop-pending-updates", "https://h.example/x"},
       Webhook{WebhookSet{"https://h.example/x", true}}},
      {{"webhook", "info"}, Webhook{WebhookInfo{}}},
      {{"webhook", "delete"}, Webhook{WebhookDelete{}}},
      {{"settings"}, ShowSettings{}},
  };
  EnvGuard env;
  env.unset("TOLVANE_CONFIG");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.front());
    auto parsed = parse(c.words);
    ASSERT_TRUE(std::holds_alternative<Args>(parsed)) << std::get<Exit>(parsed).err;
    EXPECT_EQ(std::get<Args>(parsed).command, c.expected);
    EXPECT_EQ(std::get<Args>(parsed).config, "/etc/tolvane.json");
  }
}

TEST(Args, ConfigComesFromOptionThenVariableThenDefault) {
  using enum ConfigSource;
  struct Case {
    const char* variable;  // TOLVANE_CONFIG, null: unset
    std::vector<const char*> words;
    const char* expected;
    ConfigSource source;
  } cases[] = {
      {nullptr, {"notrading"}, "/etc/tolvane.json", Default},
      {"/env.json", {"notrading"}, "/env.json", Environment},
      {"/env.json", {"-c", "/opt.json", "notrading"}, "/opt.json", Option},
      {nullptr, {"--config", "rel.json", "notrading"}, "rel.json", Option},
      {nullptr, {"--config=eq.json", "notrading"}, "eq.json", Option},
      {nullptr, {"-c", "/etc/tolvane.json", "notrading"}, "/etc/tolvane.json", Option},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EnvGuard env;
    if (c.variable)
      env.set("TOLVANE_CONFIG", c.variable);
    else
      env.unset("TOLVANE_CONFIG");
    auto parsed = parse(c.words);
    ASSERT_TRUE(std::holds_alternative<Args>(parsed)) << std::get<Exit>(parsed).err;
    EXPECT_EQ(std::get<Args>(parsed).config, c.expected);
    EXPECT_EQ(std::get<Args>(parsed).config_source, c.source);
  }
}

TEST(Args, CommandLineErrorsExitWithTwo) {
  struct Case {
    std::vector<const char*> words;
    const char* err;
  } cases[] = {
      {{"update", "p.json", "-d", "2025-02-30"},
       "--date: invalid calendar date \"2025-02-30\" (expected YYYY-MM-DD)\n"
       "Usage: tolvane update [OPTIONS] JSON_FILE\n"
       "Run with --help for more information.\n"},
      {{"update", "p.json", "--date", "2025-13-01"},
       "--date: invalid calendar date \"2025-13-01\" (expected YYYY-MM-DD)\n"
       "Usage: tolvane update [OPTIONS] JSON_FILE\n"
       "Run with --help for more information.\n"},
      {{"notrading", "set", "-d", "2025-1-05"},
       "--date: invalid calendar date \"2025-1-05\" (expected YYYY-MM-DD)\n"
       "Usage: tolvane notrading set [OPTIONS]\n"
       "Run with --help for more information.\n"},
      {{"notrading", "remove", "-d", "2025-12-25T00:00"},
       "--date: invalid calendar date \"2025-12-25T00:00\" (expected YYYY-MM-DD)\n"
       "Usage: tolvane notrading remove [OPTIONS]\n"
       "Run with --help for more information.\n"},
      {{"notrading", "set"},
       "--date is required\nUsage: tolvane notrading set [OPTIONS]\n"
       "Run with --help for more information.\n"},
      {{"update"},
       "JSON_FILE is required\nUsage: tolvane update [OPTIONS] JSON_FILE\n"
       "Run with --help for more information.\n"},
      {{"get-daily-price", "--config", "x.json"},
       "Unknown option: --config\n"
       "Usage: tolvane get-daily-price [OPTIONS]\n"
       "Run with --help for more information.\n"},
      {{"get-daily-price", "-V"},
       "Unknown option: -V\n"
       "Usage: tolvane get-daily-price [OPTIONS]\n"
       "Run with --help for more information.\n"},
      {{"bogus"},
       "Unknown subcommand: bogus\nUsage: tolvane [OPTIONS] SUBCOMMAND\n"
       "Run with --help for more information.\n"},
      {{"--bogus", "get-daily-price"},
       "Unknown option: --bogus\nUsage: tolvane get-daily-price [OPTIONS]\n"
       "Run with --help for more information.\n"},
      {{"notrading", "list"},
       "Unknown subcommand: list\nUsage: tolvane notrading [OPTIONS] [SUBCOMMAND]\n"
       "Run with --help for more information.\n"},
      {{"trading-day", "today"},
       "Unexpected word: today\nUsage: tolvane trading-day [OPTIONS]\n"
       "Run with --help for more information.\n"},
      {{"-c"},
       "--config: 1 required FILE missing\nUsage: tolvane [OPTIONS] SUBCOMMAND\n"
       "Run with --help for more information.\n"},
      {{"help", "notrading", "list"},
       "Unknown subcommand: list\nRun with --help for more information.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    const Exit exit = parse_exit(c.words);
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.out, "");
    EXPECT_EQ(exit.err, c.err);
  }
}

TEST(Args, NoArgumentsPrintHelpOnStandardErrorWithTwo) {
  const Exit exit = parse_exit({});
  EXPECT_EQ(exit.status, 2);
  EXPECT_EQ(exit.out, "");
  EXPECT_EQ(exit.err, parse_exit({"--help"}).out);
}

TEST(Args, HelpAndVersionGoToStandardOutputWithZero) {
  const Exit version = parse_exit({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tolvane 0.7.1\n");
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(parse_exit({"-V"}).out, "tolvane 0.7.1\n");

  const Exit help = parse_exit({"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  for (const char* text :
       {"Obtain publicly available information from CSE & distribute to subscribers\n",
        "Usage: tolvane [OPTIONS] SUBCOMMAND\n", "-c,--config FILE=/etc/tolvane.json",
        "(Env:TOLVANE_CONFIG)", "-V,--version",
        "get-daily-price             Obtain current price list of ASI, S&P SL20 & all stocks\n",
        "get-monthly-data            Obtain monthly data related to stock & market data\n",
        "get-intraday-data           Get intraday data related to stock & market information\n",
        "update                      Update stock price in database via JSON file\n",
        "notrading                   Update or list non-trading days\n",
        "webhook                     Register, show or remove the bot's webhook\n",
        "settings                    Show the effective settings and where each came from\n",
        "\n  help  "}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
}

TEST(Args, HelpSubcommandShowsTheHelpOfTheNamedSubcommand) {
  struct Case {
    std::vector<const char*> help;
    std::vector<const char*> flag;
    std::vector<const char*> texts;
  } cases[] = {
      {{"help"}, {"--help"}, {"Usage: tolvane [OPTIONS] SUBCOMMAND\n"}},
      {{"help", "update"},
       {"update", "--help"},
       {"Update stock price in database via JSON file\nUsage: tolvane update [OPTIONS] JSON_FILE\n",
        "JSON_FILE REQUIRED          JSON file/path\n",
        "-d,--date DATE              Date of the price list, YYYY-MM-DD (default: today)\n",
        "-n,--notify                 Send the price list CSV to the administrator "
        "(telegram.adminid)\n"}},
      {{"help", "notrading"},
       {"notrading", "-h"},
       {"Usage: tolvane notrading [OPTIONS] [SUBCOMMAND]\n",
        "set                         Add or update non-trading date\n",
        "remove                      Remove non-trading date\n"}},
      {{"help", "notrading", "set"},
       {"notrading", "set", "--help"},
       {"-d,--date DATE REQUIRED     Non-trading date, YYYY-MM-DD\n",
        "-r,--reason REASON          Reason for the market being closed\n"}},
      {{"help", "notrading", "remove"},
       {"notrading", "remove", "--help"},
       {"-d,--date DATE REQUIRED     Date to be removed, YYYY-MM-DD\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag.front());
    const Exit by_help = parse_exit(c.help);
    const Exit by_flag = parse_exit(c.flag);
    EXPECT_EQ(by_help.status, 0);
    EXPECT_EQ(by_help.err, "");
    EXPECT_EQ(by_help.out, by_flag.out);
    for (const char* text : c.texts) EXPECT_NE(by_help.out.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tolvane::command
