// Entry point of `tolvane-server`: set up the process, read the command line and the
// settings, take the listening socket, open the database, then serve the bot's webhook until
// told to stop.
#include <sys/resource.h>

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

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "cmdline/cmdline.hpp"
#include "core/reporter.hpp"
#include "date/date.hpp"
#include "db/db.hpp"
#include "env/dotenv.hpp"
#include "http/client.hpp"
#include "httpd/handler.hpp"
#include "httpd/listener/listener.hpp"
#include "httpd/runtime.hpp"
#include "httpd/server.hpp"
#include "settings/settings.hpp"
#include "telegram/delivery.hpp"
#include "terminal/terminal.hpp"

namespace {

using namespace tolvane;

constexpr std::string_view unauthenticated_warning =
    "Warning: telegram.secret is not set, so webhook requests are not authenticated";

// Many idle webhook connections each hold a descriptor; the soft limit (often 1024) is
// raised to what the service manager allows.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): what can escape (no memory) ends in std::terminate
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

  auto parsed = cmdline::parse_server_args({argv, static_cast<std::size_t>(argc)});
  if (auto* exit = std::get_if<cmdline::Exit>(&parsed)) {
    std::cout << exit->out << std::flush;
    std::cerr << exit->err << std::flush;
    return exit->status;
  }

  const auto& args = std::get<cmdline::ServerArgs>(parsed);
  if (args.config_source == cmdline::ConfigSource::Option)
    if (auto warning = settings::unused_file_warning(settings::find_file(args.config)))
      std::cerr << *warning << '\n' << std::flush;
  auto settings = settings::load(args.config, settings::process_environment());
  if (!settings) {
    tolvane::terminal::report_fatal(settings.error());
    return 1;
  }
  auto listener =
      httpd::listener::get(settings->server, httpd::listener::inherited_descriptor(), *runtime);
  if (!listener) {
    tolvane::terminal::report_fatal(listener.error());
    return 1;
  }
  auto pool = db::connect(settings->db.path);
  if (!pool) {
    tolvane::terminal::report_fatal(pool.error());
    return 1;
  }

  const char* journal_stream = std::getenv("JOURNAL_STREAM");
  Reporter reporter(std::cerr, RenderStyle{},
                    core::is_journal_stream(journal_stream ? journal_stream : "", STDERR_FILENO));
  if (settings->telegram.secret.empty()) reporter.line(unauthenticated_warning, Priority::Warning);
  const std::string listening = listener->description();

  auto state = std::make_shared<const httpd::AppState>(httpd::AppState{
      std::move(*settings), std::move(*pool), reporter, date::today, telegram::model::now_seconds});
  // The line tells whoever waits for it that SIGTERM now stops the server cleanly.
  httpd::serve(
      *runtime, std::move(*listener), std::move(state),
      [&listening] { std::cout << listening << std::endl; },
      httpd::OutboxLimits{http::Options{http::Timeouts{}, http::ca_bundle_from_environment()}});
  return 0;
}
