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

std::optional<Result<void>> run_without_database(const Command& command,
                                                 const SettingsContext& context) {
  if (const auto* args = std::get_if<Webhook>(&command))
    return webhook(*args, context.loaded.settings.telegram, context.out);
  if (std::holds_alternative<ShowSettings>(command)) return show_settings(context);
  return std::nullopt;
}

Result<void> run(const Command& command, const Context& context) {
  return std::visit(
      Overloaded{
          [&](const GetDailyPrice&) { return get_daily_price(context); },
          [&](const GetMonthlyData&) { return get_monthly_data(context); },
          [&](const GetIntradayData&) { return get_intraday_data(context); },
          [&](const Update& args) { return update(args, context); },
          [&](const Notrading& args) { return notrading(args, context); },
          [&](const Webhook& args) { return webhook(args, context.telegram, context.out); },
          // Needs what the loading found, which only run_without_database is given.
          [&](const ShowSettings&) -> Result<void> {
            return Diagnostic::make("command::settings", "settings runs before the database");
          },
      },
      command);
}

}  // namespace tolvane::command
