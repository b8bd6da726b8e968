// What an operator runs besides the scheduled commands: `tolvane webhook` against a Bot API
// stand-in, `tolvane settings`, and the warning for a settings file named with -c but not read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "kit/loopback.hpp"
#include "kit/process.hpp"
#include "kit/stand_in.hpp"
#include "support/temp_dir.hpp"

namespace tolvane {
namespace {

using test::Outcome;
using test::RecordedRequest;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Each test runs the built executable itself, not through faketime, so the real clock applies
// here.
const std::string tolvane_bin = std::string(TOLVANE_BIN_DIR) + "/tolvane";
// The bot token the tests hunt for in output; its 41 characters are the count that settings
// reports as "[hidden, 41 characters]".
const std::string token = "123456:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw";
// Only letters, digits, "_" and "-", so it passes the secret rule that the refusal test checks.
const std::string secret = "Webhook_secret-42";
// The menu as Telegram receives it: everyone's commands, in the order of /help.
const std::string bot_commands =
    R"([{"command":"start","description":"Receive the daily prices, the monthly beta values and )"
    R"(announcements"},{"command":"subscribe","description":"Receive the daily prices, the )"
    R"(monthly beta values and announcements"},{"command":"unsubscribe","description":"Stop )"
    R"(receiving them"},{"command":"beta","description":"Get the current beta values of each )"
    R"(stock as a CSV file"},{"command":"price","description":"Latest price of stocks, e.g. )"
    R"(/price JKH COMB"},{"command":"index","description":"ASPI and S&P SL20"},)"
    R"({"command":"movers","description":"The day's largest gains and falls"},)"
    R"({"command":"chart","description":"Chart of a stock or index, e.g. /chart JKH 90"},)"
    R"({"command":"watch","description":"Add stocks to your watchlist"},)"
    R"({"command":"unwatch","description":"Remove stocks from your watchlist"},)"
    R"({"command":"watchlist","description":"Your watchlist with the latest prices"},)"
    R"({"command":"daily","description":"What you receive after the close: files, summary, )"
    R"(both or off"},{"command":"reports","description":"Which announcements you receive: all, )"
    R"(watchlist or off"},{"command":"forget","description":"Delete everything stored about )"
    R"(you"},{"command":"help","description":"Show the commands"}])";

class Operate : public ::testing::Test {
 protected:
  // The handler picks a reply from replies_ by method name and falls back to
  // {"ok":true,"result":true}, which is enough for setWebhook, setMyCommands and deleteWebhook to
  // pass.
  Operate()
      : bot_([this](const RecordedRequest& request) {
          // answer() may add replies while a request is being handled, so both take the same
          // mutex.
          std::lock_guard lock(mutex_);
          // The method is the text after the last '/': "/bot123456:.../setWebhook" gives
          // "setWebhook". With no '/', rfind gives npos and npos + 1 wraps to 0, so the whole path
          // is used.
          const std::string method = request.path.substr(request.path.rfind('/') + 1);
          for (const auto& [name, reply] : replies_)
            if (name == method) return reply;
          return test::StandIn::Reply{200, R"({"ok":true,"result":true})"};
        }) {}

  // Sets the reply for every later call of `method`, as long as no earlier reply for it is still
  // stored.
  void answer(const std::string& method, test::StandIn::Reply reply) {
    std::lock_guard lock(mutex_);
    replies_.emplace_back(method, std::move(reply));
  }

  // Binary mode writes the content byte for byte, with no newline translation.
  void write(const std::string& name, const std::string& content) {
    std::ofstream(dir_.path() / name, std::ios::binary) << content;
  }

  // The settings file with the stand-in's address and `telegram` members added.
  void write_settings(const std::string& telegram) {
    // `telegram` must begin with ", " (or be empty), because it is spliced in after the api
    // member. The relative db path resolves in the working directory.
    write("settings.json", R"({"telegram": {"api": ")" + bot_.url("") + "\"" + telegram +
                               R"(}, "db": {"path": "database"}})");
  }

  // The child gets only the variables in `environment` and runs in dir_, so "settings.json" and
  // ".env" are found there.
  Outcome run(std::vector<std::string> args, std::vector<std::string> environment = {}) {
    return test::run_program(tolvane_bin, test::Launch{std::move(args), std::move(environment),
                                                       dir_.path(), std::nullopt});
  }

  // The calls received, as method and form fields.
  std::vector<std::pair<std::string, Fields>> calls() const {
    // Each entry holds the full request path, not just the method, so checks compare against
    // "/bot" + token + "/method".
    std::vector<std::pair<std::string, Fields>> out;
    for (const RecordedRequest& r : bot_.requests())
      out.emplace_back(r.path, test::parse_form(r.body));
    return out;
  }

  // Members are built in declaration order, so mutex_ and replies_ exist before bot_ starts
  // handling requests.
  test::TempDir dir_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, test::StandIn::Reply>> replies_;
  test::StandIn bot_;
};

TEST_F(Operate, WebhookSetRegistersTheUrlWithTheSecretThenTheCommands) {
  write_settings(R"(, "key": ")" + token + R"(", "secret": ")" + secret + "\"");
  const struct {
    std::vector<std::string> extra;
    Fields fields;
  } cases[] = {
      {{},
       {{"url", "https://bot.example.org:8443/tolvane"},
        {"secret_token", secret},
        {"allowed_updates", R"(["message","my_chat_member"])"}}},
      {{"--drop-pending-updates"},
       {{"url", "https://bot.example.org:8443/tolvane"},
        {"secret_token", secret},
        {"allowed_updates", R"(["message","my_chat_member"])"},
        {"drop_pending_updates", "true"}}},
  };
  for (const auto& c : cases) {
    // The trace reads 0 for the plain run and 1 for the run with --drop-pending-updates.
    SCOPED_TRACE(c.extra.size());
    std::vector<std::string> args{"-c", "settings.json", "webhook", "set",
                                  "https://bot.example.org:8443/tolvane"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const std::size_t before = calls().size();
    const Outcome got = run(args);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out,
              "Webhook set to https://bot.example.org:8443/tolvane\n"
              "Bot commands set: /start /subscribe /unsubscribe /beta /price /index /movers /chart "
              "/watch /unwatch /watchlist /daily /reports /forget /help\n");
    EXPECT_EQ(got.err, "");
    const auto all = calls();
    // Exactly two calls per run, setWebhook first and then setMyCommands, each sent as form
    // fields.
    ASSERT_EQ(all.size(), before + 2);
    EXPECT_EQ(all[before].first, "/bot" + token + "/setWebhook");
    EXPECT_EQ(all[before].second, c.fields);
    EXPECT_EQ(all[before + 1].first, "/bot" + token + "/setMyCommands");
    // The commands field carries the JSON menu as text, in the same order as the stdout line
    // above.
    EXPECT_EQ(all[before + 1].second, (Fields{{"commands", bot_commands}}));
  }
  // No database is needed, so none is made.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("database")));
}

// Each case rewrites settings.json with a different secret: absent, empty, with a space, and 257
// characters long, one past the 256 limit.
TEST_F(Operate, WebhookSetRefusesAMissingOrUnusableSecretBeforeAnyRequest) {
  const std::string help =
      "  help: Set telegram.secret (or TOLVANE_TELEGRAM_SECRET) to a random text of those "
      "characters; the server refuses updates that do not carry it.\n\n";
  const struct {
    std::string telegram;
    std::string message;
  } cases[] = {
      {"", "telegram.secret is not set"},
      {R"(, "secret": "")", "telegram.secret is not set"},
      {R"(, "secret": "has space")",
       "telegram.secret must be 1 to 256 characters of A-Z a-z 0-9 _ -"},
      {R"(, "secret": ")" + std::string(257, 'a') + "\"",
       "telegram.secret must be 1 to 256 characters of A-Z a-z 0-9 _ -"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.telegram.substr(0, 30));
    write_settings(R"(, "key": ")" + token + "\"" + c.telegram);
    const Outcome got = run({"-c", "settings.json", "webhook", "set", "https://x.example/"});
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "");
    // Every refusal prints the same help line after the cause, with a blank line at the end.
    EXPECT_EQ(got.err, "Error: command::webhook\n\n  x " + c.message + "\n" + help);
  }
  EXPECT_TRUE(calls().empty());
}

// Rejects a non-https scheme, a missing scheme, an empty host, and ports outside 443, 80, 88 and
// 8443. "08443" is refused as written rather than read as 8443.
TEST_F(Operate, WebhookSetRefusesAnAddressTelegramDoesNotCallBeforeAnyRequest) {
  write_settings(R"(, "key": ")" + token + R"(", "secret": ")" + secret + "\"");
  const std::string help =
      "  help: Give the https address of the reverse proxy in front of the server, e.g. "
      "https://bot.example.org:8443/tolvane/webhook\n\n";
  const struct {
    std::string url;
    std::string message;
  } cases[] = {
      {"http://bot.example.org/tolvane", "The webhook address must start with https://"},
      {"bot.example.org/tolvane", "The webhook address must start with https://"},
      {"https:///tolvane", "The webhook address must start with https://"},
      {"https://bot.example.org:5000/tolvane",
       "Telegram calls webhooks on ports 443, 80, 88 and 8443 only, not 5000"},
      {"https://bot.example.org:08443/",
       "Telegram calls webhooks on ports 443, 80, 88 and 8443 only, not 08443"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const Outcome got = run({"-c", "settings.json", "webhook", "set", c.url});
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "Error: command::webhook\n\n  x " + c.message + "\n" + help);
  }
  EXPECT_TRUE(calls().empty());
  for (const char* url :
       {"https://bot.example.org/t", "https://bot.example.org:443/t",
        "https://bot.example.org:80/t", "https://bot.example.org:88/t", "HTTPS://[::1]:8443/t"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(run({"-c", "settings.json", "webhook", "set", url}).status, 0);
  }
}

TEST_F(Operate, WebhookSetNeverShowsTheSecretOrTheTokenTheBotApiEchoes) {
  write_settings(R"(, "key": ")" + token + R"(", "secret": ")" + secret + "\"");
  // A lower-case copy checks that token masking does not depend on letter case.
  const std::string lower_token = core::to_lower(token);
  answer("setWebhook", {400, R"({"ok":false,"description":"Bad Request: secret_token=)" + secret +
                                 "&url=https%3A%2F%2Fx.example%2F" + " for " + lower_token +
                                 " and " + "123456%3aAAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw\"}"});
  const Outcome got = run({"-c", "settings.json", "webhook", "set", "https://x.example/"});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err,
            "Error: command::webhook\n\n  x Telegram API call failed.\n"
            "  `-> setWebhook: Bad Request: secret_token=[webhook\n"
            "      secret]&url=https%3A%2F%2Fx.example%2F for [bot token] and [bot token]\n\n");
}

// Only some fields are printed: has_custom_certificate and ip_address are left out, and
// last_error_date 1765951200 shows as 2025-12-17 06:00:00 UTC.
TEST_F(Operate, WebhookInfoIsReadableAndDeleteDeletes) {
  write_settings(R"(, "key": ")" + token + "\"");
  answer("getWebhookInfo", {200, R"({"ok":true,"result":{"url":"https://bot.example.org/tolvane",
          "has_custom_certificate":false,"pending_update_count":3,"last_error_date":1765951200,
          "last_error_message":"Wrong response from the webhook: 502 Bad Gateway",
          "max_connections":40,"ip_address":"192.0.2.7",
          "allowed_updates":["message","my_chat_member"]}})"});
  Outcome got = run({"-c", "settings.json", "webhook", "info"});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out,
            "URL: https://bot.example.org/tolvane\n"
            "Pending updates: 3\n"
            "Last error: Wrong response from the webhook: 502 Bad Gateway (at 2025-12-17 "
            "06:00:00 UTC)\n"
            "Max connections: 40\n"
            "Allowed updates: message my_chat_member\n");
  EXPECT_EQ(got.err, "");

  got = run({"-c", "settings.json", "webhook", "delete"});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, "Webhook deleted\n");
  const auto all = calls();
  // One getWebhookInfo call from info, then one deleteWebhook call from delete.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].first, "/bot" + token + "/deleteWebhook");
}

// An empty url prints as "none", and without last_error fields the last error reads "none"; max
// connections and allowed updates are omitted.
TEST_F(Operate, WebhookInfoWithoutWebhook) {
  write_settings(R"(, "key": ")" + token + "\"");
  answer("getWebhookInfo", {200, R"({"ok":true,"result":{"url":"","has_custom_certificate":false,
          "pending_update_count":0}})"});
  const Outcome got = run({"-c", "settings.json", "webhook", "info"});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, "URL: none (no webhook is set)\nPending updates: 0\nLast error: none\n");
}

// Covers an Unauthorized refusal, a description echoing the raw and the encoded token, and a
// non-JSON 502 body, which is quoted with its status.
TEST_F(Operate, RefusalsAndTransportFailuresNeverShowTheToken) {
  const std::string encoded = "123456%3AAAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw";
  const struct {
    const char* name;
    test::StandIn::Reply reply;
    std::string cause;
  } cases[] = {
      {"refused",
       {401, R"({"ok":false,"error_code":401,"description":"Unauthorized"})"},
       "getWebhookInfo: Unauthorized"},
      {"token echoed",
       {400, R"({"ok":false,"description":"bad bot )" + token + " or " + encoded + "\"}"},
       "getWebhookInfo: bad bot [bot token] or [bot token]"},
      {"not JSON",
       {502, "<html>Bad Gateway</html>", "text/html"},
       "getWebhookInfo: HTTP status 502, <html>Bad Gateway</html>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_settings(R"(, "key": ")" + token + "\"");
    answer("getWebhookInfo", c.reply);
    const Outcome got = run({"-c", "settings.json", "webhook", "info"});
    {
      std::lock_guard lock(mutex_);
      // Cleared after every run, because the first stored reply for getWebhookInfo would otherwise
      // shadow the next case's.
      replies_.clear();
    }
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "Error: command::webhook\n\n  x Telegram API call failed.\n  `-> " +
                           c.cause + "\n\n");
  }
  // Nobody listens: the transport error is shown, the address with the token is not.
  write("settings.json", R"({"telegram": {"api": "http://127.0.0.1:)" +
                             std::to_string(test::refused_port()) + R"(", "key": ")" + token +
                             R"("}})");
  const Outcome got = run({"-c", "settings.json", "webhook", "delete"});
  EXPECT_EQ(got.status, 1);
  // Nothing is listening on this port. The connection error must not include the request address,
  // which contains the token's digits.
  EXPECT_EQ(got.err.find("123456"), std::string::npos) << got.err;
  EXPECT_NE(got.err.find("Telegram API call failed."), std::string::npos) << got.err;
}

// "-c tolvane" finds tolvane.json. adminid given as the string "12" is accepted. The misspelt
// "kye" and the unknown "dbs" are warned about with line and column.
TEST_F(Operate, SettingsShowsEachValueWithItsOriginAndHidesTheCredentials) {
  write("tolvane.json", R"({"telegram": {"key": ")" + token +
                            R"(", "secret": "abc", "adminid": "12", "kye": 1},
 "server": {"unix": "/run/tolvane/server.sock", "mode": "0660"}, "dbs": {}})");
  // Environment values override the defaults and are labelled with their variable's name.
  const Outcome got = run({"-c", "tolvane", "settings"},
                          {"TOLVANE_DB_PATH=/srv/db", "TOLVANE_TELEGRAM_PARALLEL=4"});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out,
            "Settings file: tolvane.json (given with -c)\n"
            "telegram.key = [hidden, 41 characters] (file)\n"
            "telegram.adminid = 12 (file)\n"
            "telegram.api = https://api.telegram.org (default)\n"
            "telegram.secret = [hidden, 3 characters] (file)\n"
            "telegram.parallel = 4 (environment TOLVANE_TELEGRAM_PARALLEL)\n"
            "telegram.rate = 30 (default)\n"
            "db.path = /srv/db (environment TOLVANE_DB_PATH)\n"
            "server = unix /run/tolvane/server.sock, mode 0660 (file)\n"
            "cse.api = https://www.cse.lk/api/ (default)\n"
            "cse.files = https://cdn.cse.lk/ (default)\n");
  EXPECT_EQ(got.err,
            "Warning: unknown setting telegram.kye at line 1 column 108, ignored\n"
            "Warning: unknown setting dbs at line 2 column 73, ignored\n");
  // The credentials appear only as lengths, 41 and 3 characters.
  EXPECT_EQ(got.out.find(token), std::string::npos);
}

// The .env file in the working directory is read, and its "export " prefix is accepted.
TEST_F(Operate, SettingsNamesTheEnvFileAValueCameFrom) {
  write(".env", "TOLVANE_DB_PATH=/from/dotenv\nexport TOLVANE_CSE_API=http://dotenv.example/\n");
  write("empty.json", "{}");
  const Outcome got =
      run({"-c", "empty.json", "settings"}, {"TOLVANE_CSE_API=http://real.example/"});
  EXPECT_EQ(got.status, 0);
  // A value that came from .env is traced to this file's absolute path.
  const std::string env_file = (dir_.path() / ".env").string();
  // The real variable wins over the file's, and is not traced to it.
  EXPECT_NE(
      got.out.find("db.path = /from/dotenv (environment TOLVANE_DB_PATH from " + env_file + ")\n"),
      std::string::npos)
      << got.out;
  EXPECT_NE(got.out.find("cse.api = http://real.example/ (environment TOLVANE_CSE_API)\n"),
            std::string::npos)
      << got.out;
}

// TOLVANE_CONFIG names a missing file. The program tries the name and then the name with ".json",
// reads neither, and exits 0 with only the key and secret warnings.
TEST_F(Operate, SettingsWarnsAboutTheTokenAndTheSecret) {
  const struct {
    std::vector<std::string> environment;
    std::string err;
  } cases[] = {
      {{}, "Warning: telegram.key is empty, so no message can be sent\n"},
      {{"TOLVANE_TELEGRAM_KEY=123456:short"},
       "Warning: telegram.key is not a bot token of Telegram's form (digits, \":\", then 30 or "
       "more of A-Z a-z 0-9 _ -)\n"},
      {{"TOLVANE_TELEGRAM_KEY=" + token, "TOLVANE_TELEGRAM_SECRET=a b"},
       "Warning: telegram.secret is not 1 to 256 characters of A-Z a-z 0-9 _ -, so Telegram "
       "refuses it\n"},
      {{"TOLVANE_TELEGRAM_KEY=" + token, "TOLVANE_TELEGRAM_SECRET=" + secret}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    auto environment = c.environment;
    // Pointing TOLVANE_CONFIG at a missing file keeps any settings file in the directory from
    // supplying a key or secret.
    environment.push_back("TOLVANE_CONFIG=" + dir_.file("none.json"));
    const Outcome got = run({"settings"}, environment);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, c.err);
    EXPECT_EQ(got.out.substr(0, got.out.find('\n')),
              "Settings file: none read (from TOLVANE_CONFIG; tried " + dir_.file("none.json") +
                  ", " + dir_.file("none.json") + ".json)");
  }
}

// A missing file or a non-".json" file given with -c or --config is warned about; the same missing
// name in TOLVANE_CONFIG is not.
TEST_F(Operate, ConfigGivenWithTheOptionButNotReadIsNamedInAWarning) {
  write("settings.yaml", "db: {path: other}");
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> environment;
    std::string err;
  } cases[] = {
      {{"-c", "tolvane.jsn", "notrading"},
       {},
       "Warning: no settings file found (tried tolvane.jsn, tolvane.jsn.json); going on without "
       "it\n"},
      {{"--config=settings.yaml", "notrading"},
       {},
       "Warning: settings file settings.yaml is not read: only \".json\" files are; going on "
       "without it\n"},
      // The variable and the default path keep their silent rule.
      {{"notrading"}, {"TOLVANE_CONFIG=tolvane.jsn"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    auto environment = c.environment;
    environment.push_back("TOLVANE_DB_PATH=database");
    const Outcome got = run(c.args, environment);
    EXPECT_EQ(got.status, 0);
    // notrading on a fresh database prints only its table header.
    EXPECT_EQ(got.out, " DATE       | DESCRIPTION\n");
    EXPECT_EQ(got.err, c.err);
  }
}

// A newly created database gets mode 0660 even under umask 0, and a later run leaves an existing
// file's mode unchanged.
TEST_F(Operate, NewDatabaseIsPrivateToOwnerAndGroupWhateverTheUmask) {
  const auto mode_of = [](const std::string& path) {
    struct stat file {};
    // 01000 lies outside the 07777 mask, so a failed stat can never match an expected mode.
    return ::stat(path.c_str(), &file) == 0 ? (file.st_mode & 07777) : 01000u;
  };
  write("empty.json", "{}");
  // umask is per process and inherited across fork and exec; it is restored right after the run so
  // later tests are unaffected.
  const mode_t before = ::umask(0);  // inherited by the program
  const Outcome got = run({"-c", "empty.json", "notrading"}, {"TOLVANE_DB_PATH=database"});
  ::umask(before);
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(mode_of(dir_.file("database")), 0660u);

  // An existing file keeps the mode its owner gave it.
  ASSERT_EQ(::chmod(dir_.file("database").c_str(), 0640), 0);
  // With the file already present, the run must not apply 0660 again, so the 0640 set above stays.
  EXPECT_EQ(run({"-c", "empty.json", "notrading"}, {"TOLVANE_DB_PATH=database"}).status, 0);
  EXPECT_EQ(mode_of(dir_.file("database")), 0640u);
}

}  // namespace
}  // namespace tolvane
