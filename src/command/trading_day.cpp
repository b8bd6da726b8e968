// `tolvane trading-day`: whether the exchange trades today, told by the exit status, so that a
// service manager can skip a scheduled run on a closed day instead of recording a failure.
#include "command/trading_day.hpp"

#include <ostream>

#include "market/calendar.hpp"

namespace tolvane::command {

Result<bool> trading_day(const Context& context) {
  const date::Date today = context.today;
  const auto closed = market::check_closed_date(context.pool, today);
  if (!closed) return true;
  context.out << "Market is closed on " << date::format_date(today);
  if (closed->reason) context.out << " (" << *closed->reason << ")";
  context.out << std::endl;
  // The answer stands either way, but a lost line is not a success.
  if (!context.out)
    return Diagnostic::make("command::trading-day",
                            "Failed to write the answer to standard output");
  return false;
}

}  // namespace tolvane::command
