// Entry point of `tolvane`: one subcommand per run, then exit (0 done, 1 diagnostic, 2 usage;
// trading-day answers 0 or 1 and fails with 255).
//
// Everything runs in this one thread, one step after another: the subcommands wait for each
// request and statement in turn, so the cli needs no asynchronous run time (and so there is
// no "Failed building the Runtime" case).
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "command/args.hpp"
#include "command/command.hpp"
#include "core/reporter.hpp"
#include "date/date.hpp"
#include "db/db.hpp"
#include "env/dotenv.hpp"
#include "http/client.hpp"
#include "settings/settings.hpp"
#include "telegram/delivery.hpp"
#include "terminal/terminal.hpp"

namespace {

// The report that ends a run: "Error: ", the rendered diagnostic and an empty line.
int fail(tolvane::Reporter& reporter, const tolvane::Diagnostic& diagnostic, int status) {
  reporter.line("Error: " + render(diagnostic, reporter.style()), tolvane::Priority::Error);
  return status;
}

bool journal_is_stderr() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  return stream && tolvane::core::is_journal_stream(stream, 2);
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): what can escape (no memory) ends in std::terminate
int main(int argc, char** argv) {
  using namespace tolvane;

  // A closed pipe becomes a write error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);

  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  const env::Loaded dotenv = ec ? env::Loaded{} : env::load(cwd);

  auto parsed = command::parse_args({argv, static_cast<std::size_t>(argc)});
  if (auto* exit = std::get_if<command::Exit>(&parsed)) {
    std::cout << exit->out << std::flush;
    std::cerr << exit->err << std::flush;
    return exit->status;
  }
  const auto& args = std::get<command::Args>(parsed);
  const int failed = command::failure_status(args.command);
  Reporter reporter(std::cerr, terminal::stderr_style(), journal_is_stderr());

  // A path typed on the command line that leads nowhere must not pass without a word.
  if (args.config_source == command::ConfigSource::Option)
    if (auto warning = settings::unused_file_warning(settings::find_file(args.config)))
      reporter.line(*warning, Priority::Warning);
  auto loaded = settings::explain(args.config, settings::process_environment());
  if (!loaded) return fail(reporter, loaded.error(), failed);
  // Every request of the run, to the exchange or the Bot API, is made the same way.
  const http::Options requests{http::Timeouts{}, http::ca_bundle_from_environment()};
  // Sends in flight share the Bot API connections: one for HTTP/2, else one each.
  http::Options bot_requests = requests;
  if (loaded->settings.telegram.parallel > 1) bot_requests.session = http::Session::create();
  telegram::Delivery delivery(bot_requests, loaded->settings.telegram.rate);
  const command::SettingsContext before_database{.loaded = *loaded,
                                                 .config_source = args.config_source,
                                                 .dotenv = dotenv,
                                                 .delivery = delivery,
                                                 .out = std::cout,
                                                 .err = std::cerr};
  if (auto done = command::run_without_database(args.command, before_database)) {
    if (!*done) return fail(reporter, done->error(), failed);
    return 0;
  }
  const settings::Settings* settings = &loaded->settings;

  auto pool = db::connect(settings->db.path);
  if (!pool) return fail(reporter, pool.error(), failed);

  // Every input a subcommand has from outside the command line is chosen here, once.
  const command::Context context{.telegram = settings->telegram,
                                 .cse = settings->cse,
                                 .http = requests,
                                 .delivery = delivery,
                                 .pool = **pool,
                                 .today = date::today(),
                                 .out = std::cout,
                                 .reporter = reporter,
                                 .request_pause = command::exchange_request_pause};
  auto done = command::run(args.command, context);
  if (!done) return fail(reporter, done.error(), failed);
  return *done;
}
