// `tolvane get-monthly-data`.
#pragma once

#include "command/command.hpp"

namespace tolvane::command {

// Fetches the beta values, stores them and sends them when anything changed.
Result<void> get_monthly_data(const Context& context);

}  // namespace tolvane::command
