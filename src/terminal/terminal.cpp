// Chooses how diagnostics look on this process's standard error (terminal, locale, width,
// NO_GRAPHICS and the colour variables) and writes the final report. Only the programs' mains
// use it: library code is handed a style and a stream.
#include "terminal/terminal.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/text.hpp"

namespace tolvane::terminal {

namespace {

const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

bool utf8_locale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    if (const char* value = env(name)) {
      const std::string v = core::to_lower(value);
      return v.find("utf-8") != std::string::npos || v.find("utf8") != std::string::npos;
    }
  }
  return false;
}

int terminal_width() {
  if (const char* columns = env("COLUMNS")) {
    int n = std::atoi(columns);
    if (n > 0) return n;
  }
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

RenderStyle stderr_style() {
  RenderStyle style;
  if (const char* value = std::getenv("NO_GRAPHICS"); value && std::strcmp(value, "0") != 0) {
    style.narrated = true;
    return style;
  }
  const char* term = env("TERM");
  bool tty = ::isatty(STDERR_FILENO) == 1 && !(term && std::strcmp(term, "dumb") == 0);
  style.unicode = tty && utf8_locale();
  bool force = (env("CLICOLOR_FORCE") && std::strcmp(env("CLICOLOR_FORCE"), "0") != 0) ||
               (env("FORCE_COLOR") && std::strcmp(env("FORCE_COLOR"), "0") != 0);
  bool off = env("NO_COLOR") || (env("CLICOLOR") && std::strcmp(env("CLICOLOR"), "0") == 0);
  style.colour = !off && (tty || force);
  style.width = tty ? terminal_width() : 80;
  return style;
}

void report_fatal(const Diagnostic& diagnostic) {
  std::string text = "Error: " + render(diagnostic, stderr_style()) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace tolvane::terminal
