// command::run: the dispatch from a parsed command to the operation that carries it out.
#include "command/command.hpp"

#include "command/subcommands.hpp"

namespace tolvane::command {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

Result<void> run(const Command& command, const Context& context) {
  return std::visit(Overloaded{
                        [&](const GetDailyPrice&) { return get_daily_price(context); },
                        [&](const GetMonthlyData&) { return get_monthly_data(context); },
                        [&](const GetIntradayData&) { return get_intraday_data(context); },
                        [&](const Update& args) { return update(args, context); },
                        [&](const Notrading& args) { return notrading(args, context); },
                    },
                    command);
}

}  // namespace tolvane::command
