// `tolvane notrading`: lists the stored non-trading days, or sets or removes one.
#include "command/notrading.hpp"

#include <fmt/format.h>

#include <ostream>

#include "market/calendar.hpp"

namespace tolvane::command {

namespace {

constexpr std::string_view no_reason = "- no reason -";

Result<void> list(const Context& context) {
  auto days = market::get_closed_dates(context.pool);
  if (!days) return std::move(days).error();
  // The listing is built whole first, so a failed read prints nothing at all.
  std::string listing = fmt::format(" {:<10} | {}\n", "DATE", "DESCRIPTION");
  for (const auto& day : *days)
    fmt::format_to(std::back_inserter(listing), " {:<10} | {}\n", date::format_date(day.date),
                   day.description ? std::string_view(*day.description) : no_reason);
  context.out << listing << std::flush;
  // Standard output may be a closed pipe or a full disk; that is not a success.
  if (!context.out)
    return Diagnostic::make("command::notrading", "Failed to write the listing to standard output");
  return {};
}

}  // namespace

Result<void> notrading(const Notrading& args, const Context& context) {
  if (!args.command) return list(context);
  if (const auto* set = std::get_if<Set>(&*args.command))
    return market::set_closed_dates(context.pool, set->date, set->reason);
  return market::remov_closed_date(context.pool, std::get<Remove>(*args.command).date);
}

}  // namespace tolvane::command
