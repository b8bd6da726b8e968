// `tolvane notrading`.
#pragma once

#include "command/command.hpp"

namespace tolvane::command {

// Lists the non-trading days on `context.out`, or sets or removes one.
Result<void> notrading(const Notrading& args, const Context& context);

}  // namespace tolvane::command
