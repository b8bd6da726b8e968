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

#include "db/db.hpp"
#include "env/dotenv.hpp"
#include "httpd/handler.hpp"
#include "httpd/listener/listener.hpp"
#include "httpd/runtime.hpp"
#include "httpd/server.hpp"
#include "settings/settings.hpp"

namespace {

using namespace tolvane;

constexpr const char* version = "0.7.1";
constexpr const char* description = "Obtain publicly available information from CSE & distribute to subscribers";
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

// The settings file path, or the exit status when the command line ends the run.
std::variant<std::string, int> parse_command_line(int argc, char** argv) {
  CLI::App app(description, "tolvane");
  app.set_version_flag("-V,--version", std::string("tolvane ") + version, "Print version");
  app.set_help_flag("-h,--help", "Print help");
  std::string config = "/etc/tolvane.json";
  app.add_option("-c,--config", config,
                 "Path to the settings file [env: TOLVANE_CONFIG] [default: /etc/tolvane.json]")
      ->option_text("FILE")
      ->envname("TOLVANE_CONFIG");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForVersion&) {
    std::cout << "tolvane " << version << "\n";
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << "error: " << e.what() << "\n\nUsage: tolvane [OPTIONS]\n\nFor more information, try '--help'.\n";
    return 2;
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
  if (const auto directory = std::filesystem::current_path(no_directory); !no_directory) env::load(directory);

  auto parsed = parse_command_line(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;

  auto settings = settings::load(std::get<std::string>(parsed));
  if (!settings) {
    report_fatal(settings.error());
    return 1;
  }
  auto listener = httpd::listener::get(settings->server, *runtime);
  if (!listener) {
    report_fatal(listener.error());
    return 1;
  }
  auto pool = db::connect(settings->db.path);
  if (!pool) {
    report_fatal(pool.error());
    return 1;
  }

  if (settings->telegram.secret.empty()) std::cerr << unauthenticated_warning << std::flush;
  std::cout << listener->description() << std::endl;

  auto state = std::make_shared<const httpd::AppState>(httpd::AppState{std::move(*settings), std::move(*pool)});
  httpd::serve(*runtime, std::move(*listener), std::move(state));
}
