// The decoded settings: one optional JSON file merged key by key with TOLVANE_* variables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "settings/result.hpp"

namespace tolvane::settings {

struct TelegramSettings {
  std::string key;               // bot token; never printed
  std::int64_t adminid = 0;      // administrator's chat
  std::string api = "https://api.telegram.org";  // Bot API base, no trailing "/"
  std::string secret;            // expected X-Telegram-Bot-Api-Secret-Token; empty: unchecked
};

struct DbSettings {
  std::string path = "/var/lib/tolvane/database";
};

struct CseSettings {
  std::string api = "https://www.cse.lk/api/";  // endpoint names are appended
  std::string files = "https://cdn.cse.lk/";    // report paths resolve against it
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
};

// Reads the file at `path` (or `path`.json), merges the environment, decodes.
// Fails with settings::load (collecting) or settings::decode (decoding).
Result<Settings> load(std::string_view path);

}  // namespace tolvane::settings
