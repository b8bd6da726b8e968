// `tolvane get-daily-price`.
#pragma once

#include "command/command.hpp"

namespace tolvane::command {

// Fetches today's prices and indices, stores them and sends them to the subscribers.
Result<void> get_daily_price(const Context& context);

}  // namespace tolvane::command
