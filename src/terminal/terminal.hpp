// How this process's standard error shows diagnostics; for the programs' mains only.
#pragma once

#include "core/diagnostic.hpp"

namespace tolvane::terminal {

// The style for reports written to standard error: terminal detection, NO_GRAPHICS,
// NO_COLOR / CLICOLOR / CLICOLOR_FORCE / FORCE_COLOR, the locale and the terminal width.
RenderStyle stderr_style();

// Writes the report to standard error in stderr_style().
void report(const Diagnostic& diagnostic);

// Writes "Error: ", the report and one line feed to standard error (how programs end).
void report_fatal(const Diagnostic& diagnostic);

}  // namespace tolvane::terminal
