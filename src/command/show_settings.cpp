// `tolvane settings`: the effective settings, each with where it came from, so an operator
// sees what the programs will use without reading the code; the token and secret are hidden.
#include "command/show_settings.hpp"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <variant>

namespace tolvane::command {

namespace {

constexpr std::string_view bad_token_warning =
    "Warning: telegram.key is not a bot token of Telegram's form (digits, \":\", then 30 or more "
    "of A-Z a-z 0-9 _ -)\n";
constexpr std::string_view empty_token_warning =
    "Warning: telegram.key is empty, so no message can be sent\n";
constexpr std::string_view bad_secret_warning =
    "Warning: telegram.secret is not 1 to 256 characters of A-Z a-z 0-9 _ -, so Telegram refuses "
    "it\n";

// Only the length is shown: a 46-character token prints "[hidden, 46 characters]", while an empty
// one prints "(empty)" so a missing credential still shows.
std::string hidden(const std::string& credential) {
  if (credential.empty()) return "(empty)";
  return "[hidden, " + std::to_string(credential.size()) + " characters]";
}

std::string server_text(const settings::ServerSettings& server) {
  // Anything that is not Tcp is read as the Unix alternative; std::get throws if the variant holds
  // some other type.
  if (std::holds_alternative<settings::Tcp>(server)) return "tcp " + settings::to_string(server);
  const auto& local = std::get<settings::Unix>(server);
  std::string text = "unix " + local.path;
  if (local.mode) {
    char octal[8];
    // The mode is written as four octal digits, so decimal 432 prints "0660"; eight bytes hold
    // that and the terminator.
    std::snprintf(octal, sizeof octal, "%04o", *local.mode);
    text += ", mode " + std::string(octal);
  }
  return text;
}

std::string origin_text(const settings::Origin& origin, const env::Loaded& dotenv) {
  switch (origin.source) {
    case settings::Origin::Source::File:
      return "file";
    case settings::Origin::Source::Variable:
      // A value the .env file supplied is traced to that file, so it can be found and changed.
      if (dotenv.file && std::find(dotenv.names.begin(), dotenv.names.end(), origin.variable) !=
                             dotenv.names.end())
        return "environment " + origin.variable + " from " + dotenv.file->string();
      return "environment " + origin.variable;
    case settings::Origin::Source::Default:
      // Default, and any source value the switch does not list, falls through to "default".
      break;
  }
  return "default";
}

std::string source_text(ConfigSource source) {
  switch (source) {
    case ConfigSource::Option:
      return "given with -c";
    case ConfigSource::Environment:
      return "from TOLVANE_CONFIG";
    case ConfigSource::Default:
      break;
  }
  return "the default path";
}

std::string file_line(const settings::FileLookup& file, ConfigSource source) {
  if (file.read) return *file.read + " (" + source_text(source) + ")";
  // When the file was refused for not being JSON, only the first path tried is named.
  if (file.not_json)
    return "none read (" + source_text(source) + "; " + file.tried.front() +
           " is not a \".json\" file)";
  std::string tried;
  // Paths are joined with ", ", so trying a then b gives "none read (the default path; tried a,
  // b)".
  for (const std::string& path : file.tried) tried += (tried.empty() ? "" : ", ") + path;
  return "none read (" + source_text(source) + "; tried " + tried + ")";
}

}  // namespace

Result<void> show_settings(const SettingsContext& context) {
  const settings::Explained& loaded = context.loaded;
  const settings::Settings& s = loaded.settings;
  std::ostream& out = context.out;
  out << "Settings file: " << file_line(loaded.file, context.config_source) << '\n';
  const auto line = [&](const std::string& key, const std::string& value) {
    // A key with no recorded origin is labelled from a value-initialised Origin.
    const auto origin = loaded.origins.find(key);
    out << key << " = " << value << " ("
        << origin_text(origin == loaded.origins.end() ? settings::Origin{} : origin->second,
                       context.dotenv)
        << ")\n";
  };
  line("telegram.key", hidden(s.telegram.key));
  line("telegram.adminid", std::to_string(s.telegram.adminid));
  line("telegram.api", s.telegram.api);
  line("telegram.secret", hidden(s.telegram.secret));
  line("telegram.parallel", std::to_string(s.telegram.parallel));
  line("telegram.rate", std::to_string(s.telegram.rate));
  line("db.path", s.db.path);
  line("server", server_text(s.server));
  line("cse.api", s.cse.api);
  line("cse.files", s.cse.files);
  // Standard output is flushed before any warning goes to err, so on a shared terminal the
  // settings come before the warnings.
  out << std::flush;

  std::ostream& err = context.err;
  for (const std::string& key : loaded.unknown)
    err << "Warning: unknown setting " << key << ", ignored\n";
  // An empty key gets its own warning instead of the format one; the secret is checked only when
  // set, since webhook set refuses an empty one itself.
  if (s.telegram.key.empty())
    err << empty_token_warning;
  else if (!settings::is_bot_token(s.telegram.key))
    err << bad_token_warning;
  if (!s.telegram.secret.empty() && !settings::is_webhook_secret(s.telegram.secret))
    err << bad_secret_warning;
  err << std::flush;
  // Warnings never fail the command; it succeeds whatever it found.
  return {};
}

}  // namespace tolvane::command
