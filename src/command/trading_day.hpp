// `tolvane trading-day`.
#pragma once

#include "command/command.hpp"

namespace tolvane::command {

// True when the exchange trades today; on a closed day writes "Market is closed on DATE" and
// the reason in brackets, if any, to `context.out` and returns false.
Result<bool> trading_day(const Context& context);

}  // namespace tolvane::command
