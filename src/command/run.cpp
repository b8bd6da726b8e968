// command::run: the dispatch from a parsed command to the operation that carries it out.
#include "command/command.hpp"

#include "command/get_daily_price.hpp"
#include "command/get_monthly_data.hpp"
#include "command/intraday.hpp"
#include "command/notrading.hpp"
#include "command/show_settings.hpp"
#include "command/trading_day.hpp"
#include "command/update.hpp"
#include "command/webhook.hpp"

#include <utility>

namespace tolvane::command {

namespace {

// Overloaded inherits from every lambda given to it and pulls in each operator(), so std::visit
// calls the lambda whose parameter matches the alternative the command holds.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// The deduction guide lets Overloaded{...} take its base types from the lambdas, whose types
// cannot be named.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The status of a subcommand that either succeeds or fails.
Result<int> done(Result<void> result) {
  // A failed subcommand passes its diagnostic on unchanged; a successful one becomes exit status
  // 0.
  if (!result) return std::move(result).error();
  return 0;
}

}  // namespace

// Webhook and settings are served here without a database; any other command yields nullopt,
// telling the caller to open the database and go through run instead.
std::optional<Result<void>> run_without_database(const Command& command,
                                                 const SettingsContext& context) {
  if (const auto* args = std::get_if<Webhook>(&command))
    return webhook(*args, context.loaded.settings.telegram, context.delivery, context.out);
  if (std::holds_alternative<ShowSettings>(command)) return show_settings(context);
  return std::nullopt;
}

Result<int> run(const Command& command, const Context& context) {
  return std::visit(
      Overloaded{
          [&](const GetDailyPrice&) { return done(get_daily_price(context)); },
          [&](const GetMonthlyData&) { return done(get_monthly_data(context)); },
          [&](const GetIntradayData&) { return done(get_intraday_data(context)); },
          [&](const Update& args) { return done(update(args, context)); },
          [&](const Notrading& args) { return done(notrading(args, context)); },
          [&](const TradingDay&) -> Result<int> {
            auto trades = trading_day(context);
            if (!trades) return std::move(trades).error();
            // A trading day gives status 0; a closed day is not an error but gives
            // market_closed_status, while a failed lookup or write still fails.
            return *trades ? 0 : market_closed_status;
          },
          [&](const Webhook& args) {
            return done(webhook(args, context.telegram, context.delivery, context.out));
          },
          // Needs what the loading found, which only run_without_database is given.
          [&](const ShowSettings&) -> Result<int> {
            // Settings reach this branch only when the caller skipped run_without_database, so it
            // fails instead of printing.
            return Diagnostic::make("command::settings", "settings runs before the database");
          },
      },
      command);
}

int failure_status(const Command& command) {
  // A failing trading-day command exits with condition_failure_status; every other command exits
  // with 1.
  return std::holds_alternative<TradingDay>(command) ? condition_failure_status : 1;
}

}  // namespace tolvane::command
