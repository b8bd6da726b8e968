/*
 * Tests how settings are built from a JSON file and TOLVANE_ variables. load first finds the file,
 * adding ".json" when needed, and parses it strictly into an object. It then decodes each section
 * over its defaults and lets variables replace keys one by one. Failures come back as Diagnostics
 * whose code, context and help tell a load failure from a decode failure. The helpers write each
 * file into a fresh temporary directory and build expected Settings by changing the defaults, so
 * every case compares whole objects. Further tests cover server address forms, socket modes, file
 * lookup, explain and the token and secret checks.
 */
#include "settings/settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace tolvane::settings {
namespace {

using test::EnvGuard;
using test::TempDir;

// Help text that every settings::load failure must carry, compared word for word.
constexpr const char* load_help =
    "Make sure configuration file exists and readable by the user tolvane running as.";
// Help text that every settings::decode failure must carry.
constexpr const char* decode_help =
    "Make sure configuration file content is in valid JSON format.\n"
    "Optionally, you can remove the configuration file and let file with default configuration "
    "to be created.";

void write(const std::string& path, const std::string& content) {
  // Binary mode keeps the bytes as written, so the invalid UTF-8 case reaches the parser
  // unchanged.
  std::ofstream(path, std::ios::binary) << content;
}

// Loads `content` written to "settings.json" in a fresh directory.
Result<Settings> load_json(const std::string& content, const Environment& environment = {}) {
  TempDir dir;
  write(dir.file("settings.json"), content);
  return load(dir.file("settings.json"), environment);
}

// Starts from default Settings and applies change, so a case names only the fields that differ.
Settings with(auto change) {
  Settings s;
  change(s);
  return s;
}

// The settings of the file used by the override tests, then `change`.
Settings with_file(auto change) {
  // These three fields match the file in VariablesOverrideTheFileKeyByKey, so each case there
  // states only what its variables change.
  Settings s;
  s.telegram.key = "file-key";
  s.telegram.adminid = 5;
  s.db.path = "/file";
  change(s);
  return s;
}

TEST(Settings, NoFileAndNoVariablesGiveTheDefaults) {
  TempDir dir;
  // A missing file is not an error. Variables outside the TOLVANE_ prefix, HOME and TOLVANEX among
  // them, leave every field at its default.
  auto settings = load(dir.file("missing.json"), {{"HOME", "/root"}, {"TOLVANEX", "1"}});
  ASSERT_TRUE(settings) << settings.error().message;
  EXPECT_EQ(settings->telegram.key, "");
  EXPECT_EQ(settings->telegram.adminid, 0);
  EXPECT_EQ(settings->telegram.api, "https://api.telegram.org");
  EXPECT_EQ(settings->telegram.secret, "");
  EXPECT_EQ(settings->db.path, "/var/lib/tolvane/database");
  EXPECT_EQ(settings->server, ServerSettings(Tcp{"127.0.0.1", 5000}));
  EXPECT_EQ(settings->cse.api, "https://www.cse.lk/api/");
  EXPECT_EQ(settings->cse.files, "https://cdn.cse.lk/");
}

// If the path names an existing file, only that file is considered, and it is read only when it
// ends in ".json". Otherwise the path with ".json" appended is tried, and a directory at the path
// counts as no file.
TEST(Settings, FindsTheFileByPathThenByAddingJson) {
  const std::string json = R"({"db": {"path": "/from/file"}})";
  struct Case {
    const char* name;
    std::vector<std::string> files;    // written with `json` as content
    std::vector<std::string> folders;  // created as directories
    const char* path;                  // relative to the directory
    bool read;
  } cases[] = {
      {"exact json file", {"settings.json"}, {}, "settings.json", true},
      {"json appended to a bare name", {"settings.json"}, {}, "settings", true},
      {"json appended to another extension", {"settings.conf.json"}, {}, "settings.conf", true},
      {"yaml file is ignored", {"settings.yaml", "settings.yaml.json"}, {}, "settings.yaml", false},
      {"existing file without extension is ignored",
       {"settings", "settings.json"},
       {},
       "settings",
       false},
      {"a directory at the path is not a file", {"conf.json"}, {"conf"}, "conf", true},
      {"nothing there", {}, {}, "settings.json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& f : c.files) write(dir.file(f), json);
    for (const auto& f : c.folders) std::filesystem::create_directory(dir.file(f));
    auto settings = load(dir.file(c.path), {});
    ASSERT_TRUE(settings) << settings.error().message;
    // Every case loads successfully; only db.path shows whether the file was read.
    EXPECT_EQ(settings->db.path, c.read ? "/from/file" : "/var/lib/tolvane/database");
  }
}

TEST(Settings, RelativePathIsTakenFromTheWorkingDirectory) {
  TempDir dir;
  write(dir.file("relative.json"), R"({"telegram": {"key": "abc"}})");
  // The old working directory is put back before any ASSERT can end the test early, so later tests
  // do not run in the temporary directory.
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // "relative" has no ".json", so the lookup adds the ending and resolves the name against the
  // changed working directory.
  auto settings = load("relative", {});
  std::filesystem::current_path(old);
  ASSERT_TRUE(settings) << settings.error().message;
  EXPECT_EQ(settings->telegram.key, "abc");
}

TEST(Settings, FileThatIsNotAJsonObjectFailsToLoad) {
  struct Case {
    const char* content;
    const char* message;  // followed by " in <path>"
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 2"},
      {"{\"db\": {\"path\": \"/a\"},\n \"db\": {}}", "duplicate field \"db\" at line 2 column 2"},
      {"{\"x\": [1,]}", "trailing comma at line 1 column 10"},
      {"{\"x\": \"\xff\"}", "invalid UTF-8 at line 1 column 8"},
      {"[1]", "The configuration must be a JSON object, found sequence at line 1 column 1"},
      {"  \"text\"",
       "The configuration must be a JSON object, found string \"text\" at line 1 column 3"},
      {"null", "The configuration must be a JSON object, found null at line 1 column 1"},
  };
  // Each message uses the parser's wording with a line and column. An empty file, a duplicate key
  // and a top-level value that is not an object all fail at load, before any field is decoded.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    TempDir dir;
    write(dir.file("s.json"), c.content);
    auto settings = load(dir.file("s.json"), {});
    ASSERT_FALSE(settings);
    const Diagnostic& d = settings.error();
    EXPECT_EQ(d.code, "settings::load");
    EXPECT_EQ(d.context, "Loading configuration");
    EXPECT_EQ(d.help, load_help);
    // The path appended to the message is the file's full path inside the temporary directory.
    EXPECT_EQ(d.message, std::string(c.message) + " in " + dir.file("s.json"));
  }
}

TEST(Settings, FileThatCannotBeReadFailsToLoad) {
  // A regular file whose read fails even for root: this process's own memory at address 0.
  TempDir dir;
  std::filesystem::create_symlink("/proc/self/mem", dir.file("settings.json"));
  // The path without ".json" still finds the link, and the failed read reports the system's error
  // text after "Failed to read".
  auto settings = load(dir.file("settings"), {});
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error().code, "settings::load");
  EXPECT_EQ(settings.error().context, "Loading configuration");
  EXPECT_EQ(settings.error().message,
            "Failed to read " + dir.file("settings.json") + ": Input/output error");
}

// Numbers are accepted as JSON numbers or as text, a leading "+" included, across the whole i64
// range for adminid. Keys that nothing reads are ignored at any depth.
TEST(Settings, DecodesEveryFieldAndItsDefaults) {
  struct Case {
    const char* json;
    Settings expected;
  } cases[] = {
      {"{}", Settings{}},
      {R"({"telegram": {"key": "123:abc"}})",
       with([](Settings& s) { s.telegram.key = "123:abc"; })},
      {R"({"telegram": {"adminid": 42}})", with([](Settings& s) { s.telegram.adminid = 42; })},
      {R"({"telegram": {"adminid": "12"}})", with([](Settings& s) { s.telegram.adminid = 12; })},
      // Telegram chats of groups are negative and user ids exceed 32 bits.
      {R"({"telegram": {"adminid": -1}})", with([](Settings& s) { s.telegram.adminid = -1; })},
      {R"({"telegram": {"adminid": 9223372036854775807}})",
       with([](Settings& s) { s.telegram.adminid = 9223372036854775807; })},
      {R"({"telegram": {"adminid": "+7"}})", with([](Settings& s) { s.telegram.adminid = 7; })},
      {R"({"telegram": {"api": "http://127.0.0.1:81/", "secret": "s3"}})", with([](Settings& s) {
         // telegram.api loses its trailing "/".
         s.telegram.api = "http://127.0.0.1:81";
         s.telegram.secret = "s3";
       })},
      {R"({"telegram": {"parallel": 1, "rate": "1000"}})", with([](Settings& s) {
         s.telegram.parallel = 1;
         s.telegram.rate = 1000;
       })},
      {R"({"cse": {"api": "http://127.0.0.1:82/api", "files": "http://127.0.0.1:83/"}})",
       with([](Settings& s) {
         // cse.api gains a trailing "/" and cse.files keeps one, the opposite of telegram.api.
         s.cse.api = "http://127.0.0.1:82/api/";
         s.cse.files = "http://127.0.0.1:83/";
       })},
      {R"({"db": {"path": "/srv/db"}})", with([](Settings& s) { s.db.path = "/srv/db"; })},
      {R"({"server": "0.0.0.0:8443"})", with([](Settings& s) {
         s.server = Tcp{"0.0.0.0", 8443};
       })},
      {R"({"other": [1, {"x": null}], "telegram": {"extra": true},
           "db": {"path": "/p", "pool": 3}, "cse": {"x": 1}})",
       with([](Settings& s) { s.db.path = "/p"; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto settings = load_json(c.json);
    ASSERT_TRUE(settings) << settings.error().message;
    EXPECT_EQ(*settings, c.expected);
  }
}

// Each decode message names the dotted key, what was found and what was expected, then the place
// of the value. parallel and rate must be at least 1, adminid must fit in an i64, and a db table
// without path is refused.
TEST(Settings, WrongTypesFailToDecodeNamingTheKeyAndPlace) {
  struct Case {
    const char* json;
    const char* message;
  } cases[] = {
      {R"({"telegram": {"adminid": 1.5}})",
       "telegram.adminid: invalid type: floating point `1.5`, expected i64 at line 1 column 26"},
      {R"({"telegram": {"adminid": "x1"}})",
       "telegram.adminid: invalid value: string \"x1\", expected i64 at line 1 column 26"},
      {R"({"telegram": {"adminid": 9223372036854775808}})",
       "telegram.adminid: invalid value: integer `9223372036854775808`, expected i64 at line 1 "
       "column 26"},
      {R"({"telegram": {"parallel": 0}})",
       "telegram.parallel: invalid value: integer `0`, expected at least 1 at line 1 column 27"},
      {R"({"telegram": {"rate": "-3"}})",
       "telegram.rate: invalid value: string \"-3\", expected at least 1 at line 1 column 23"},
      {R"({"telegram": {"key": 5}})",
       "telegram.key: invalid type: integer `5`, expected a string at line 1 column 22"},
      {R"({"telegram": "abc"})",
       "telegram: invalid type: string \"abc\", expected struct TelegramSettings at line 1 column "
       "14"},
      {"{\"db\": {\n}}", "db: missing field \"path\" at line 2 column 2"},
      {R"({"db": null})", "db: invalid type: null, expected struct DbSettings at line 1 column 8"},
      {R"({"cse": {"api": false}})",
       "cse.api: invalid type: boolean `false`, expected a string at line 1 column 17"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto settings = load_json(c.json);
    ASSERT_FALSE(settings);
    const Diagnostic& d = settings.error();
    EXPECT_EQ(d.code, "settings::decode");
    EXPECT_EQ(d.context, "Decode loaded configuration");
    EXPECT_EQ(d.help, decode_help);
    EXPECT_EQ(d.message, c.message);
  }
}

// A variable is TOLVANE_ followed by the key path joined with "_", in any letter case, and its
// text is decoded as the field's type. It replaces only that key, so the other file values stay.
// TOLVANE_CONFIG sets nothing, and names with invalid Unicode or another prefix are skipped.
TEST(Settings, VariablesOverrideTheFileKeyByKey) {
  const char* file = R"({"telegram": {"key": "file-key", "adminid": 5}, "db": {"path": "/file"}})";
  struct Case {
    const char* name;
    Environment environment;
    Settings expected;
  } cases[] = {
      {"db path", {{"TOLVANE_DB_PATH", "/tmp/x"}}, with_file([](Settings& s) {
         s.db.path = "/tmp/x";
       })},
      {"number from text, key kept",
       {{"TOLVANE_TELEGRAM_ADMINID", "123"}},
       with_file([](Settings& s) { s.telegram.adminid = 123; })},
      {"any letter case, empty value counts",
       {{"tolvane_Telegram_KEY", ""}},
       with_file([](Settings& s) { s.telegram.key = ""; })},
      {"address settings and config ignored",
       {{"TOLVANE_CONFIG", "/etc/other.json"},
        {"TOLVANE_TELEGRAM_API", "http://127.0.0.1:9/"},
        {"TOLVANE_TELEGRAM_SECRET", "s"},
        {"TOLVANE_CSE_API", "http://127.0.0.1:8/api/"},
        {"TOLVANE_CSE_FILES", "http://127.0.0.1:7"}},
       with_file([](Settings& s) {
         s.telegram.api = "http://127.0.0.1:9";
         s.telegram.secret = "s";
         // Variable values are shaped like file values: telegram.api loses its "/" and cse.files
         // gains one.
         s.cse = {"http://127.0.0.1:8/api/", "http://127.0.0.1:7/"};
       })},
      {"server text", {{"TOLVANE_SERVER", "/run/x.sock"}}, with_file([](Settings& s) {
         s.server = Unix{"/run/x.sock"};
       })},
      {"server member", {{"TOLVANE_SERVER_UNIX", "/run/y.sock"}}, with_file([](Settings& s) {
         s.server = Unix{"/run/y.sock"};
       })},
      {"a table replaced by text, then refined",
       {{"TOLVANE_DB_PATH", "/deeper"}, {"TOLVANE_DB", "flat"}},
       with_file([](Settings& s) { s.db.path = "/deeper"; })},
      {"invalid unicode in a name is skipped",
       {{"TOLVANE_DB_P\xff", "x"}, {"NOT_TOLVANE_DB_PATH", "/no"}},
       with_file([](Settings&) {})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = load_json(file, c.environment);
    ASSERT_TRUE(settings) << settings.error().message;
    EXPECT_EQ(*settings, c.expected);
  }
}

// With no file, variables alone build the nested tables; adminid from text may be negative and
// beyond 32 bits.
TEST(Settings, VariablesAloneSetNestedKeys) {
  TempDir dir;
  auto settings = load(dir.file("none"), {{"TOLVANE_DB_PATH", "/only/env"},
                                          {"TOLVANE_TELEGRAM_ADMINID", "-100200300400"}});
  ASSERT_TRUE(settings) << settings.error().message;
  EXPECT_EQ(settings->db.path, "/only/env");
  EXPECT_EQ(settings->telegram.adminid, -100200300400);
}

// A variable's decode error ends with "(from NAME)" instead of a file position. A value that is
// not valid Unicode fails at load instead. TOLVANE_DB_X makes a db table with no path, so the
// missing field is reported even though X itself is unknown.
TEST(Settings, BadVariablesFailWithTheirName) {
  struct Case {
    Environment environment;
    const char* code;
    const char* message;
  } cases[] = {
      {{{"TOLVANE_TELEGRAM_ADMINID", "12.0"}},
       "settings::decode",
       "telegram.adminid: invalid value: string \"12.0\", expected i64 (from "
       "TOLVANE_TELEGRAM_ADMINID)"},
      {{{"TOLVANE_DB", "/flat"}},
       "settings::decode",
       "db: invalid type: string \"/flat\", expected struct DbSettings (from TOLVANE_DB)"},
      {{{"TOLVANE_DB_PATH", "/p\xc3("}},
       "settings::load",
       "Environment variable TOLVANE_DB_PATH does not hold valid Unicode"},
      {{{"TOLVANE_DB_X", "1"}}, "settings::decode", "db: missing field \"path\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    auto settings = load(dir.file("none"), c.environment);
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().code, c.code);
    EXPECT_EQ(settings.error().message, c.message);
  }
}

TEST(Settings, ReadsTheProcessEnvironment) {
  EnvGuard env;
  env.set("TOLVANE_DB_PATH", "/from/process");
  // TOLVANE_SERVER is cleared so that a value already in the test's environment cannot change the
  // outcome.
  env.unset("TOLVANE_SERVER");
  TempDir dir;
  auto settings = load(dir.file("none"), process_environment());
  ASSERT_TRUE(settings) << settings.error().message;
  EXPECT_EQ(settings->db.path, "/from/process");
}

// Text with a colon is host and port, and a host alone takes 5000. Text starting with "/" is a
// socket path, and brackets hold an IPv6 host, zone included. The object form takes a unix path or
// a tcp pair, ignoring extra items in the pair.
TEST(ServerSettings, DecodesTextAndObjectForms) {
  struct Case {
    const char* json;
    ServerSettings expected;
  } cases[] = {
      {R"("localhost:8080")", Tcp{"localhost", 8080}},
      {R"("0.0.0.0")", Tcp{"0.0.0.0", 5000}},
      {R"("/run/tolvane/server.sock")", Unix{"/run/tolvane/server.sock"}},
      {R"({"unix": "/run/tolvane/server.sock"})", Unix{"/run/tolvane/server.sock"}},
      {R"({"tcp": ["0.0.0.0", 8443]})", Tcp{"0.0.0.0", 8443}},
      {R"({"tcp": ["0.0.0.0", 8443, "more"]})", Tcp{"0.0.0.0", 8443}},
      {R"({"tcp": ["h", 0]})", Tcp{"h", 0}},
      {R"({"unix": "/a.sock", "tcp": "ignored"})", Unix{"/a.sock"}},
      {R"({"tcp": ["h", 1], "unix": 7})", Tcp{"h", 1}},
      {R"("/run/x.sock")", Unix{"/run/x.sock"}},
      {R"("[::1]:8080")", Tcp{"::1", 8080}},
      {R"("[::1]")", Tcp{"::1", 5000}},
      {R"("[fe80::1%eth0]:0")", Tcp{"fe80::1%eth0", 0}},
      {R"("")", Tcp{"", 5000}},
      {R"("h:0")", Tcp{"h", 0}},
      {R"("h:65535")", Tcp{"h", 65535}},
      {R"(":8080")", Tcp{"", 8080}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto settings = load_json(std::string(R"({"server": )") + c.json + "}");
    ASSERT_TRUE(settings) << settings.error().message;
    EXPECT_EQ(settings->server, c.expected);
  }
}

// A port piece that is there but cannot be a port stops the start rather than falling back.
TEST(ServerSettings, RefusesAnAddressThatCannotBeRight) {
  // Column 12 is where the string value starts in {"server": "...}. Any text with a colon must end
  // in a plain port from 0 to 65535; no sign or blank is allowed, and a path containing a colon is
  // refused too.
  const std::string port = ", the port must be a number from 0 to 65535 at line 1 column 12";
  struct Case {
    const char* text;
    std::string message;
  } cases[] = {
      {"127.0.0.1:99999", R"(string "127.0.0.1:99999")" + port},
      {"host:abc", R"(string "host:abc")" + port},
      {"host:", R"(string "host:")" + port},
      {"h:+80", R"(string "h:+80")" + port},
      {"h:-1", R"(string "h:-1")" + port},
      {"h: 80", R"(string "h: 80")" + port},
      {"h:80:90", R"(string "h:80:90", the port must be a number from 0 to 65535 (an IPv6 )"
                  R"(address goes in brackets: "[::1]:8443") at line 1 column 12)"},
      {"/run/a:b.sock", R"(string "/run/a:b.sock")" + port},
      {"::1", R"(string "::1", the port must be a number from 0 to 65535 (an IPv6 address goes )"
              R"(in brackets: "[::1]:8443") at line 1 column 12)"},
      {"[::1", R"(string "[::1", an IPv6 address in "[" must end with "]" at line 1 column 12)"},
      {"[::1]8443", R"(string "[::1]8443", expected ":" and a port after the "]" of an IPv6 )"
                    R"(address at line 1 column 12)"},
      {"[::1]:x", R"(string "[::1]:x")" + port},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto settings = load_json(std::string(R"({"server": ")") + c.text + "\"}");
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().message, "server: invalid value: " + c.message);
  }
}

// These errors carry no position. An unknown member is shown with its value as compact JSON even
// beside a valid unix member, and a tcp pair must be a text host with a port from 0 to 65535.
TEST(ServerSettings, RefusesOtherFormsWithExactMessages) {
  struct Case {
    const char* json;
    const char* message;
  } cases[] = {
      {R"({"tcp": ["0.0.0.0"]})", "Invalid server Tcp address pair"},
      {R"({"tcp": []})", "Invalid server Tcp address pair"},
      {R"({"udp": 1})", "Invalid server settings: udp:1"},
      {R"({"unix": "/a", "udp": {"x": [true, null]}})",
       "Invalid server settings: udp:{\"x\":[true,null]}"},
      {R"(5000)", "Unsupported enum: 5000"},
      {R"({})", "Unsupported enum: {}"},
      {R"(null)", "Unsupported enum: null"},
      {R"(true)", "Unsupported enum: true"},
      {R"(["h", 80])", "Unsupported enum: [\"h\",80]"},
      {R"({"unix": 5})", "Unsupported enum: {\"unix\":5}"},
      // Beyond the documented forms: refused rather than guessed at.
      {R"({"tcp": [1, 2]})", "Invalid server Tcp address pair"},
      {R"({"tcp": ["h", 70000]})", "Invalid server Tcp address pair"},
      {R"({"tcp": ["h", -1]})", "Invalid server Tcp address pair"},
      {R"({"tcp": ["h", "80"]})", "Invalid server Tcp address pair"},
      {R"({"tcp": ["h", 80], "unix": "/x"})",
       "Unsupported enum: {\"tcp\":[\"h\",80],\"unix\":\"/x\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto settings = load_json(std::string(R"({"server": )") + c.json + "}");
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().code, "settings::decode");
    EXPECT_EQ(settings.error().context, "Decode loaded configuration");
    EXPECT_EQ(settings.error().message, c.message);
  }
}

TEST(ServerSettings, VariableTextIsWrittenAsJsonInMessages) {
  TempDir dir;
  auto settings = load(dir.file("none"), {{"TOLVANE_SERVER_UDP", "a\"b"}});
  ASSERT_FALSE(settings);
  // The variable's text is written as a JSON string, so its quote appears escaped.
  EXPECT_EQ(settings.error().message, "Invalid server settings: udp:\"a\\\"b\"");
}

// A mode is a string of octal permission bits from 0000 to 0777, with or without a leading zero,
// and may come before or after unix. A number, a higher digit, a shorter string or a mode with tcp
// is refused.
TEST(ServerSettings, UnixSocketTakesAnOctalMode) {
  const struct {
    const char* json;
    std::optional<unsigned> mode;  // none: refused with `message`
    const char* message;
  } cases[] = {
      {R"({"unix": "/a.sock", "mode": "0660"})", 0660, ""},
      {R"({"mode": "660", "unix": "/a.sock"})", 0660, ""},
      {R"({"unix": "/a.sock", "mode": "0777"})", 0777, ""},
      {R"({"unix": "/a.sock", "mode": "0000"})", 0, ""},
      {R"({"unix": "/a.sock", "mode": "1777"})", std::nullopt,
       "server.mode: invalid value: string \"1777\", expected octal permissions such as "
       "\"0660\" at line 1 column 40"},
      {R"({"unix": "/a.sock", "mode": "0680"})", std::nullopt,
       "server.mode: invalid value: string \"0680\", expected octal permissions such as "
       "\"0660\" at line 1 column 40"},
      {R"({"unix": "/a.sock", "mode": "66"})", std::nullopt,
       "server.mode: invalid value: string \"66\", expected octal permissions such as "
       "\"0660\" at line 1 column 40"},
      {R"({"unix": "/a.sock", "mode": 660})", std::nullopt,
       "server.mode: invalid type: integer `660`, expected a string at line 1 column 40"},
      {R"({"tcp": ["h", 80], "mode": "0660"})", std::nullopt,
       "server.mode: only a UNIX socket has a mode at line 1 column 39"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto settings = load_json(std::string(R"({"server": )") + c.json + "}");
    if (!c.mode) {
      ASSERT_FALSE(settings);
      EXPECT_EQ(settings.error().code, "settings::decode");
      EXPECT_EQ(settings.error().message, c.message);
      continue;
    }
    ASSERT_TRUE(settings) << settings.error().message;
    EXPECT_EQ(settings->server, ServerSettings(Unix{"/a.sock", c.mode}));
  }
  TempDir dir;
  auto from_variables =
      load(dir.file("none"), {{"TOLVANE_SERVER_UNIX", "/v.sock"}, {"TOLVANE_SERVER_MODE", "0600"}});
  ASSERT_TRUE(from_variables) << from_variables.error().message;
  EXPECT_EQ(from_variables->server, ServerSettings(Unix{"/v.sock", 0600}));
}

// find_file lists the paths it tried, the one it read and whether it stopped at a file not ending
// in ".json". unused_file_warning returns text only when nothing was read, and words it for each
// of those two cases.
TEST(SettingsFile, LookupSaysWhichFileIsReadOrWhatWasTried) {
  TempDir dir;
  write(dir.file("a.json"), "{}");
  write(dir.file("b.json"), "{}");
  write(dir.file("c.yaml"), "{}");
  const auto a = dir.file("a.json"), b = dir.file("b"), c = dir.file("c.yaml"),
             typo = dir.file("tolvane.jsn");
  const struct {
    std::string path;
    FileLookup expected;
    std::optional<std::string> warning;
  } cases[] = {
      {a, {{a}, a, false}, std::nullopt},
      {b, {{b, b + ".json"}, b + ".json", false}, std::nullopt},
      {c,
       {{c}, std::nullopt, true},
       "Warning: settings file " + c +
           " is not read: only \".json\" files are; going on without it"},
      {typo,
       {{typo, typo + ".json"}, std::nullopt, false},
       "Warning: no settings file found (tried " + typo + ", " + typo +
           ".json); going on without it"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    const FileLookup lookup = find_file(k.path);
    EXPECT_EQ(lookup.tried, k.expected.tried);
    EXPECT_EQ(lookup.read, k.expected.read);
    EXPECT_EQ(lookup.not_json, k.expected.not_json);
    EXPECT_EQ(unused_file_warning(lookup), k.warning);
  }
}

// explain reports each leaf key's source, and a variable beats the file for db.path. Unknown keys
// appear with their file place or variable name, and TOLVANE_CONFIG is not listed as unknown.
TEST(Settings, ExplainedSaysWhereEachValueCameFromAndWhichKeysNobodyReads) {
  TempDir dir;
  write(dir.file("s.json"),
        "{\"telegram\": {\"key\": \"k\", \"kye\": 1},\n \"db\": {\"path\": \"/f\"}, "
        "\"dbs\": {}}");
  auto explained = explain(dir.file("s.json"), {{"TOLVANE_DB_PATH", "/v"},
                                                {"TOLVANE_SERVER_UNIX", "/s.sock"},
                                                {"TOLVANE_CONFIG", "/x"},
                                                {"TOLVANE_TELEGRAM_ADMIN", "1"}});
  ASSERT_TRUE(explained) << explained.error().message;
  EXPECT_EQ(explained->file.read, dir.file("s.json"));
  EXPECT_EQ(explained->settings.db.path, "/v");
  using S = Origin::Source;
  const std::map<std::string, Origin> origins{
      {"telegram.key", {S::File, ""}},
      {"telegram.adminid", {S::Default, ""}},
      {"telegram.api", {S::Default, ""}},
      {"telegram.secret", {S::Default, ""}},
      {"telegram.parallel", {S::Default, ""}},
      {"telegram.rate", {S::Default, ""}},
      {"db.path", {S::Variable, "TOLVANE_DB_PATH"}},
      {"server", {S::Variable, "TOLVANE_SERVER_UNIX"}},
      {"cse.api", {S::Default, ""}},
      {"cse.files", {S::Default, ""}},
  };
  EXPECT_EQ(explained->origins, origins);
  const std::vector<std::string> unknown{
      "telegram.kye at line 1 column 34",
      "telegram.admin (from TOLVANE_TELEGRAM_ADMIN)",
      "dbs at line 2 column 31",
  };
  EXPECT_EQ(explained->unknown, unknown);
}

// A token is digits, ":" and then letters, digits, "-" or "_"; 30 such characters pass and 29 do
// not. A secret is up to 256 of those characters, and an empty one is refused. Neither accepts a
// blank or "!".
TEST(Settings, BotTokenAndWebhookSecretForms) {
  const std::string thirty(30, 'a');
  const struct {
    std::string text;
    bool token;
    bool secret;
  } cases[] = {
      {"123456:" + thirty, true, false},
      {"1:" + std::string(29, 'a') + "-_", true, false},
      {"123456:" + std::string(29, 'a'), false, false},
      {":" + thirty, false, false},
      {"12a:" + thirty, false, false},
      {"123456:" + thirty + "!", false, false},
      {"", false, false},
      {"abc_DEF-123", false, true},
      {std::string(256, 'x'), false, true},
      {std::string(257, 'x'), false, false},
      {"has space", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_bot_token(c.text), c.token);
    EXPECT_EQ(is_webhook_secret(c.text), c.secret);
  }
}

TEST(ServerSettings, TextForm) {
  EXPECT_EQ(to_string(Tcp{"127.0.0.1", 5000}), "127.0.0.1:5000");
  EXPECT_EQ(to_string(Unix{"/run/tolvane/server.sock"}), "/run/tolvane/server.sock");
  // An IPv6 host gets its brackets back, in the same form the decoder reads as "[::1]:8443".
  EXPECT_EQ(to_string(Tcp{"::1", 8443}), "[::1]:8443");
}

}  // namespace
}  // namespace tolvane::settings
