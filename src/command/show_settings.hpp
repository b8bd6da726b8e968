// `tolvane settings`.
#pragma once

#include "command/command.hpp"

namespace tolvane::command {

// Prints the effective settings and where each came from on `context.out`, warnings about
// them on `context.err`.
Result<void> show_settings(const SettingsContext& context);

}  // namespace tolvane::command
