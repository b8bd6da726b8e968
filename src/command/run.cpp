// command::run: the dispatch from a parsed command to the operation that carries it out.
#include "command/command.hpp"

#include "command/subcommands.hpp"

#include <utility>

namespace tolvane::command {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The status of a subcommand that either succeeds or fails.
Result<int> done(Result<void> result) {
  if (!result) return std::move(result).error();
  return 0;
}

}  // namespace

Result<int> run(const Command& command, const Context& context) {
  return std::visit(Overloaded{
                        [&](const GetDailyPrice&) { return done(get_daily_price(context)); },
                        [&](const GetMonthlyData&) { return done(get_monthly_data(context)); },
                        [&](const GetIntradayData&) { return done(get_intraday_data(context)); },
                        [&](const Update& args) { return done(update(args, context)); },
                        [&](const Notrading& args) { return done(notrading(args, context)); },
                        [&](const TradingDay&) -> Result<int> {
                          auto trades = trading_day(context);
                          if (!trades) return std::move(trades).error();
                          return *trades ? 0 : market_closed_status;
                        },
                    },
                    command);
}

int failure_status(const Command& command) {
  return std::holds_alternative<TradingDay>(command) ? condition_failure_status : 1;
}

}  // namespace tolvane::command
