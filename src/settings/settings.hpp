// The decoded settings: one optional JSON file merged key by key with TOLVANE_* variables.
#pragma once

#include <cstdint>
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
  std::string secret;  // expected X-Telegram-Bot-Api-Secret-Token; empty: unchecked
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
  bool operator==(const Unix&) const = default;
};
using ServerSettings = std::variant<Tcp, Unix>;

// "host:port" for Tcp, the path for Unix.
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

}  // namespace tolvane::settings
