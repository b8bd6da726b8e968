// How this process's standard error shows diagnostics; for the programs' mains only.
#pragma once

#include "core/diagnostic.hpp"

namespace tolvane::terminal {

// The style for reports written to standard error: narrated when NO_GRAPHICS is set to
// anything but "0"; else Unicode on a terminal (not TERM=dumb) with a UTF-8 locale, colour on
// a terminal or when CLICOLOR_FORCE / FORCE_COLOR ask for it unless NO_COLOR or CLICOLOR=0
// forbid it, and the width of COLUMNS or the terminal (80 elsewhere).
RenderStyle stderr_style();

// Writes "Error: ", the report in stderr_style() and one line feed to standard error (how
// programs end).
void report_fatal(const Diagnostic& diagnostic);

}  // namespace tolvane::terminal
