// `tolvane update`.
#pragma once

#include "command/command.hpp"

namespace tolvane::command {

// Loads a price list from a JSON file, optionally sending it to the administrator.
Result<void> update(const Update& args, const Context& context);

}  // namespace tolvane::command
