// CLI11 set-up and errors shared by both programs, and the server's command line. CLI11's
// exceptions stop here and in command/args.cpp: every outcome is a parsed command line or the
// text and status the entry point should emit.
#include "cmdline/cmdline.hpp"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <sstream>

namespace tolvane::cmdline {

namespace {

// Shown as the server's help description; the footer below is printed after the option list.
constexpr const char* server_description =
    "tolvane-server: receives the Telegram bot's updates (its webhook) and carries out their "
    "commands";
constexpr const char* server_footer =
    "It listens on the socket the service manager passes (socket activation: LISTEN_FDS),\n"
    "else where the \"server\" setting (or TOLVANE_SERVER) says: \"host:port\", "
    "\"/path/to.sock\",\n"
    "{\"tcp\": [HOST, PORT]} or {\"unix\": PATH}; 127.0.0.1:5000 by default.\n"
    "Updates must carry telegram.secret (TOLVANE_TELEGRAM_SECRET) as their\n"
    "X-Telegram-Bot-Api-Secret-Token; while it is unset they are not authenticated.\n"
    "Runs until SIGTERM or SIGINT.";

// The filter that accepts everything lists every declared subcommand, parsed or not. "help" is
// left out, so an app whose only subcommand is help counts as having none, and a stray word there
// is reported as "Unexpected word" rather than "Unknown subcommand".
bool has_subcommands(const CLI::App& app) {
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
    if (sub->get_name() != "help") return true;
  return false;
}

// The first word of `app` (or one of its parents) that nothing took, named for what it was
// meant to be; empty when there is none.
std::string unknown_word(const CLI::App& app) {
  // Climbs from the innermost parsed app through its parents, because the leftover word may be
  // held by any of them; the first app with a leftover decides the message.
  for (const CLI::App* at = &app; at; at = at->get_parent()) {
    const auto left = at->remaining();
    if (left.empty()) continue;
    const std::string& word = left.front();
    if (word.starts_with("-")) return "Unknown option: " + word;
    // With no filter, get_subcommands() gives only the parsed ones. So an app that declares
    // subcommands but had none chosen was expecting one: "tolvane webhook frob" gives "Unknown
    // subcommand: frob".
    if (has_subcommands(*at) && at->get_subcommands().empty()) return "Unknown subcommand: " + word;
    return "Unexpected word: " + word;
  }
  return {};
}

std::string failure_message(const CLI::App* top, const CLI::Error& e) {
  const CLI::App* app = top;
  std::string path = top->get_name();
  // Follows the first parsed subcommand at each level down to the innermost, building the path
  // (e.g. "tolvane notrading set") so the usage line printed is that subcommand's.
  for (auto parsed = app->get_subcommands(); !parsed.empty(); parsed = app->get_subcommands()) {
    app = parsed.front();
    path += " " + app->get_name();
  }
  std::string text = unknown_word(*app);
  // With no leftover word, CLI11's own text stands, e.g. for a missing required option.
  if (text.empty()) text = e.what();
  text += "\n";
  // The usage line needs the concrete CLI::Formatter; a formatter of another type leaves it out.
  if (auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(app->get_formatter()))
    text += formatter->make_usage(app, path);
  return text + "Run with --help for more information.\n";
}

}  // namespace

void add_common(CLI::App& app, std::string& config, const std::string& version_line) {
  app.set_version_flag("-V,--version", version_line);
  app.failure_message(failure_message);
  // capture_default_str records the value `config` holds now, so the caller must fill it with the
  // default before calling.
  app.add_option("-c,--config", config)
      ->type_name("FILE")
      ->envname("TOLVANE_CONFIG")
      ->capture_default_str();
}

std::string help_text(const CLI::App& app, const std::string& path) {
  return app.get_formatter()->make_help(&app, path, CLI::AppFormatMode::Normal);
}

ConfigSource config_source(const CLI::App& app, const std::string& config) {
  // A count of zero means neither -c nor TOLVANE_CONFIG supplied a value.
  if (app.get_option("--config")->count() == 0) return ConfigSource::Default;
  const char* variable = std::getenv("TOLVANE_CONFIG");
  // A -c given explicitly with the same path as the variable is also reported as Environment.
  return variable && config == variable ? ConfigSource::Environment : ConfigSource::Option;
}

Exit exit_for(const CLI::App& app, const CLI::ParseError& e) {
  std::ostringstream out, err;
  // app.exit writes help or version text to `out` and error text (through failure_message) to
  // `err`; it returns 0 for those two and CLI11's own codes otherwise, all of which become
  // usage_error.
  const int code = app.exit(e, out, err);
  return Exit{code == 0 ? 0 : usage_error, out.str(), err.str()};
}

std::variant<ServerArgs, Exit> parse_server_args(std::span<const char* const> argv) {
  CLI::App app{server_description, "tolvane-server"};
  // Filled before add_common so the default shown in the help is this path.
  std::string config = default_config;
  add_common(app, config, "tolvane-server " TOLVANE_VERSION);
  app.footer(server_footer);
  try {
    // CLI11 skips argv[0] itself; help and version also arrive here as ParseError exceptions.
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    return exit_for(app, e);
  }
  return ServerArgs{config, config_source(app, config)};
}

}  // namespace tolvane::cmdline
