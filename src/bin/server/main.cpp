// Entry point of `tolvane-server`: set up the process, read the command line and the
// settings, take the listening socket, open the database, then serve the bot's webhook.
#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "date/date.hpp"
#include "db/db.hpp"
#include "env/dotenv.hpp"
#include "httpd/handler.hpp"
#include "httpd/listener/listener.hpp"
#include "httpd/runtime.hpp"
#include "httpd/server.hpp"
#include "settings/settings.hpp"
#include "terminal/terminal.hpp"

namespace {

using namespace tolvane;

constexpr const char* description =
    "Obtain publicly available information from CSE & distribute to subscribers";
constexpr const char* version_line = "tolvane 0.7.1";
constexpr const char* default_config = "/etc/tolvane.json";
constexpr int usage_error = 2;  // CLI11 uses 105-109 and more; the system promises 2
constexpr const char* unauthenticated_warning =
    "Warning: telegram.secret is not set, so webhook requests are not authenticated\n";

// Many idle webhook connections each hold a descriptor; the soft limit (often 1024) is
// raised to what the service manager allows.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// CLI11's message, then the usage line.
std::string failure_message(const CLI::App* app, const CLI::Error& e) {
  std::string text = std::string(e.what()) + "\n";
  if (auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(app->get_formatter()))
    text += formatter->make_usage(app, app->get_name());
  return text + "Run with --help for more information.\n";
}

// The settings file path, or the exit status once help, version or a usage error is printed.
std::variant<std::string, int> parse_command_line(int argc, char** argv) {
  CLI::App app{description, "tolvane"};
  app.set_version_flag("-V,--version", version_line);
  app.failure_message(failure_message);
  std::string config = default_config;
  app.add_option("-c,--config", config)
      ->type_name("FILE")
      ->envname("TOLVANE_CONFIG")
      ->capture_default_str();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e, std::cout, std::cerr);
    return code == 0 ? 0 : usage_error;
  }
  return config;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  raise_descriptor_limit();
  std::optional<httpd::Runtime> runtime;
  try {
    runtime.emplace();
  } catch (const std::exception&) {
    std::cerr << "Failed building the Runtime\n";
    return 1;
  }

  std::error_code no_directory;
  if (const auto directory = std::filesystem::current_path(no_directory); !no_directory)
    env::load(directory);

  auto parsed = parse_command_line(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;

  auto settings = settings::load(std::get<std::string>(parsed), settings::process_environment());
  if (!settings) {
    tolvane::terminal::report_fatal(settings.error());
    return 1;
  }
  auto listener = httpd::listener::get(settings->server, *runtime);
  if (!listener) {
    tolvane::terminal::report_fatal(listener.error());
    return 1;
  }
  auto pool = db::connect(settings->db.path);
  if (!pool) {
    tolvane::terminal::report_fatal(pool.error());
    return 1;
  }

  if (settings->telegram.secret.empty()) std::cerr << unauthenticated_warning << std::flush;
  std::cout << listener->description() << std::endl;

  auto state = std::make_shared<const httpd::AppState>(
      httpd::AppState{std::move(*settings), std::move(*pool), std::cerr, date::today});
  httpd::serve(*runtime, std::move(*listener), std::move(state));
}
