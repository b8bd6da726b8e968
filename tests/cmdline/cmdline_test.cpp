// The server's command line: the settings file, its own help and version, errors named.
#include "cmdline/cmdline.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/env_guard.hpp"

namespace tolvane::cmdline {
namespace {

using test::EnvGuard;

TEST(ServerArgs, TakesTheConfigOrPrintsItsOwnHelpAndVersion) {
  const std::string usage =
      "Usage: tolvane-server [OPTIONS]\nRun with --help for more information.\n";
  const struct {
    std::vector<const char*> words;
    Exit expected;
  } cases[] = {
      {{"--version"}, {0, "tolvane-server 0.7.1\n", ""}},
      {{"-V"}, {0, "tolvane-server 0.7.1\n", ""}},
      {{"--help"},
       {0,
        "tolvane-server: receives the Telegram bot's updates (its webhook) and carries out their "
        "commands\n"
        "Usage: tolvane-server [OPTIONS]\n\nOptions:\n"
        "  -h,--help                   Print this help message and exit\n"
        "  -V,--version                Display program version information and exit\n"
        "  -c,--config FILE=/etc/tolvane.json (Env:TOLVANE_CONFIG)\n\n"
        "It listens on the socket the service manager passes (socket activation: LISTEN_FDS),\n"
        "else where the \"server\" setting (or TOLVANE_SERVER) says: \"host:port\", "
        "\"/path/to.sock\",\n"
        "{\"tcp\": [HOST, PORT]} or {\"unix\": PATH}; 127.0.0.1:5000 by default.\n"
        "Updates must carry telegram.secret (TOLVANE_TELEGRAM_SECRET) as their\n"
        "X-Telegram-Bot-Api-Secret-Token; while it is unset they are not authenticated.\n"
        "Runs until SIGTERM or SIGINT.\n",
        ""}},
      {{"--bogus"}, {2, "", "Unknown option: --bogus\n" + usage}},
      {{"extra"}, {2, "", "Unexpected word: extra\n" + usage}},
      {{"--config"}, {2, "", "--config: 1 required FILE missing\n" + usage}},
      {{"get-daily-price"}, {2, "", "Unexpected word: get-daily-price\n" + usage}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[0]);
    std::vector<const char*> argv{"/usr/bin/tolvane-server"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    const auto parsed = parse_server_args(argv);
    const Exit* exit = std::get_if<Exit>(&parsed);
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->status, c.expected.status);
    EXPECT_EQ(exit->out, c.expected.out);
    EXPECT_EQ(exit->err, c.expected.err);
  }
}

TEST(ServerArgs, ConfigComesFromTheOptionTheEnvironmentOrTheDefault) {
  const auto config = [](std::vector<const char*> argv) {
    argv.insert(argv.begin(), "/usr/bin/tolvane-server");
    const auto parsed = parse_server_args(argv);
    return std::holds_alternative<ServerArgs>(parsed) ? std::get<ServerArgs>(parsed).config
                                                      : "(not parsed)";
  };
  EnvGuard env;
  env.unset("TOLVANE_CONFIG");
  EXPECT_EQ(config({}), "/etc/tolvane.json");
  EXPECT_EQ(config({"-c", "a.json"}), "a.json");
  env.set("TOLVANE_CONFIG", "/from/env.json");
  EXPECT_EQ(config({}), "/from/env.json");
  EXPECT_EQ(config({"--config", "b.json"}), "b.json");
}

}  // namespace
}  // namespace tolvane::cmdline
