// What the two programs' command lines share (the outcome that ends a run early, where the
// settings file's path came from, CLI11's set-up and errors), and the server's command line.
#pragma once

#include <span>
#include <string>
#include <variant>

namespace CLI {
class App;
class ParseError;
}  // namespace CLI

namespace tolvane::cmdline {

// The parser's answer when no command is to run: what goes to standard output and standard
// error, and the exit status (0 for help and version, 2 for a command-line error).
struct Exit {
  int status = 0;
  std::string out;
  std::string err;
};

// Where the settings file's path came from.
enum class ConfigSource { Option, Environment, Default };

inline constexpr const char* default_config = "/etc/tolvane.json";

// CLI11 reports its own errors with codes 105-109 and more; both programs promise 2 for all.
inline constexpr int usage_error = 2;

// Adds what both programs accept: -h, -V (printing `version_line`) and -c FILE (else
// TOLVANE_CONFIG, else default_config, into `config`). An error's text is followed by the usage
// line of the (nested) subcommand it arose in; a word nobody takes is named: "Unknown
// subcommand: X" where a subcommand was expected, "Unknown option: -X", else "Unexpected word:
// X".
void add_common(CLI::App& app, std::string& config, const std::string& version_line);

// The full help of `app`, shown under the command path `path`.
std::string help_text(const CLI::App& app, const std::string& path);

// Where the settings path came from: CLI11 counts a value taken from TOLVANE_CONFIG like one
// given with -c, so a path equal to the variable's is taken to come from it.
ConfigSource config_source(const CLI::App& app, const std::string& config);

// The outcome CLI11 gives a parse error (help and version included).
Exit exit_for(const CLI::App& app, const CLI::ParseError& e);

// The server's command line: the settings file alone.
struct ServerArgs {
  std::string config;
  ConfigSource config_source = ConfigSource::Default;
};

// Parses `tolvane-server`'s `argv` (argv[0] is ignored): -c FILE, its own help (what it is,
// where it listens, the secret) and version; errors as the cli's. Never prints; never throws.
std::variant<ServerArgs, Exit> parse_server_args(std::span<const char* const> argv);

}  // namespace tolvane::cmdline
