// The decoded settings: one optional JSON file merged key by key with TOLVANE_* variables.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace tolvane::settings {

struct TelegramSettings {
  std::string key;                               // bot token; never printed
  std::int64_t adminid = 0;                      // administrator's chat
  std::string api = "https://api.telegram.org";  // Bot API base; a trailing "/" is removed
  std::string secret;         // expected X-Telegram-Bot-Api-Secret-Token; empty: unchecked
  std::int64_t parallel = 8;  // sends of a fan-out in flight at once, at least 1
  std::int64_t rate = 30;     // sends started per second at most, at least 1
  bool operator==(const TelegramSettings&) const = default;
};

struct DbSettings {
  std::string path = "/var/lib/tolvane/database";
  bool operator==(const DbSettings&) const = default;
};

struct CseSettings {
  std::string api = "https://www.cse.lk/api/";  // endpoint names are appended; ends in "/"
  std::string files = "https://cdn.cse.lk/";    // report paths resolve against it; ends in "/"
  bool operator==(const CseSettings&) const = default;
};

struct Tcp {
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const Tcp&) const = default;
};
struct Unix {
  std::string path;
  std::optional<unsigned> mode =
      std::nullopt;  // permissions given to the socket file; none: the umask's
  bool operator==(const Unix&) const = default;
};
using ServerSettings = std::variant<Tcp, Unix>;

// "host:port" for Tcp ("[host]:port" for an IPv6 host), the path for Unix.
std::string to_string(const ServerSettings& server);

struct Settings {
  TelegramSettings telegram;
  DbSettings db;
  ServerSettings server = Tcp{"127.0.0.1", 5000};
  CseSettings cse;
  bool operator==(const Settings&) const = default;
};

// Environment variables as name and value, in any order.
using Environment = std::vector<std::pair<std::string, std::string>>;

// The variables of this process, for the mains to pass to load.
Environment process_environment();

// Reads the file at `path` (or `path`.json; JSON only, optional), overrides it key by key with
// the TOLVANE_* variables of `environment`, and decodes the result with the defaults.
// Fails with settings::load (collecting) or settings::decode (decoding); never returns a
// partial Settings.
Result<Settings> load(std::string_view path, const Environment& environment);

// Which settings file was looked for and which one (if any) is read.
struct FileLookup {
  std::vector<std::string> tried;   // the paths looked at, in order
  std::optional<std::string> read;  // the file read; none when the file source is empty
  bool not_json = false;            // a file was found, but it is not a ".json" file
};

// Looks for the settings file as load does: `path`, else `path`.json; only a ".json" file is
// read.
FileLookup find_file(std::string_view path);

// The warning for a settings file named on the command line that is not read, with the
// paths tried; none when it is read. One line, without the final line break.
std::optional<std::string> unused_file_warning(const FileLookup& lookup);

// Where a setting's value came from.
struct Origin {
  enum class Source { Default, File, Variable };
  Source source = Source::Default;
  std::string variable;  // Variable: its name
  bool operator==(const Origin&) const = default;
};

// The settings with how they were found: the file looked for, the origin of each known key
// ("telegram.key", "db.path", "server", ...) and the keys nobody reads, each with where it
// was given (" at line 3 column 5" in the file, or " (from TOLVANE_X)").
struct Explained {
  Settings settings;
  FileLookup file;
  std::map<std::string, Origin> origins;
  std::vector<std::string> unknown;
};

// Loads like load() and explains the result; fails the same way.
Result<Explained> explain(std::string_view path, const Environment& environment);

// Whether `token` has the form of a Telegram bot token: digits, ":", then 30 or more of
// A-Z a-z 0-9 _ -.
bool is_bot_token(std::string_view token);

// Whether `secret` may be a webhook secret token: 1 to 256 of A-Z a-z 0-9 _ -.
bool is_webhook_secret(std::string_view secret);

}  // namespace tolvane::settings
