// Rendering of diagnostics: the graphical report (Unicode or ASCII, colour on capable
// terminals), the narrated form for NO_GRAPHICS, and the short form.
#include "settings/diagnostic.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tolvane {

// Context stays empty here, so until wrap is called, short_form returns the message itself.
Diagnostic Diagnostic::make(std::string_view code, std::string_view message,
                            std::optional<std::string_view> help) {
  Diagnostic d;
  d.message = message;
  d.code = code;
  if (help) d.help = std::string(*help);
  return d;
}

// This can be called only on an rvalue, so the diagnostic is moved, not copied. A second wrap
// replaces the context sentence rather than stacking it, and the message stays the cause.
Diagnostic Diagnostic::wrap(std::string_view context_sentence) && {
  Diagnostic d = std::move(*this);
  d.context = std::string(context_sentence);
  return d;
}

namespace {

// A variable that is set but empty counts as unset, so an empty COLUMNS or TERM changes nothing.
const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// Only the first of LC_ALL, LC_CTYPE and LANG that is set decides. With LC_ALL=C and
// LANG=en_US.UTF-8 the answer is false. The match on "utf-8" or "utf8" ignores case.
bool utf8_locale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    if (const char* value = env(name)) {
      std::string v(value);
      for (auto& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return v.find("utf-8") != std::string::npos || v.find("utf8") != std::string::npos;
    }
  }
  return false;
}

struct Signs {
  const char* error;
  const char* bar;
  const char* corner;
  const char* dash;
  const char* arrow;
};
// Each Unicode sign is a single code point, so display_width counts it as one column, like its
// ASCII counterpart.
constexpr Signs unicode_signs{"\u00d7", "\u2502", "\u2570", "\u2500", "\u25b6"};
constexpr Signs ascii_signs{"x", "|", "`", "-", ">"};

constexpr std::string_view red = "\x1b[31m";
constexpr std::string_view cyan = "\x1b[36m";
constexpr std::string_view reset = "\x1b[0m";

// Counts code points, so Unicode text wraps at the same columns as ASCII.
std::size_t display_width(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Breaks one paragraph into lines of at most `width` columns at blanks; a word longer than
// a line stands alone.
std::vector<std::string> wrap_words(std::string_view text, std::size_t width) {
  // Starts with one empty line, so empty text gives one empty line. Words are split at single
  // spaces: "a  b" yields an empty middle word and keeps both spaces on one line.
  std::vector<std::string> lines(1);
  std::size_t pos = 0;
  while (true) {
    std::size_t next = text.find(' ', pos);
    std::string_view word = text.substr(pos, next == std::string_view::npos ? next : next - pos);
    if (pos != 0) {
      std::string& line = lines.back();
      // A word starts a new line only when the current line already has text. With width 10,
      // "hello world" gives "hello" and "world", since 5 + 1 + 5 = 11 > 10.
      if (!line.empty() && display_width(line) + 1 + display_width(word) > width) {
        lines.emplace_back();
      } else {
        line += ' ';
      }
    }
    lines.back() += word;
    if (next == std::string_view::npos) break;
    pos = next + 1;
  }
  return lines;
}

// Writes `text` with `first` before its first line and `rest` before every further line,
// wrapping each of its own lines to `width` columns in all.
void write_block(std::string& out, std::string_view text, std::string_view first,
                 std::string_view rest, std::size_t width, std::string_view colour = {}) {
  // room is the width minus the wider prefix, but never below 8. Width 20 with a 4-column prefix
  // wraps at 16; width 10 with the same prefix still gets 8.
  std::size_t indent = std::max(display_width(first), display_width(rest));
  std::size_t room = width > indent + 8 ? width - indent : 8;
  bool first_line = true;
  std::size_t pos = 0;
  while (true) {
    // Each line feed starts a paragraph that is wrapped on its own. `first` is used once in all,
    // on the very first output line. Text ending in '\n' adds a last line holding only `rest`.
    std::size_t end = text.find('\n', pos);
    std::string_view paragraph =
        text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    for (const std::string& line : wrap_words(paragraph, room)) {
      out += first_line ? first : rest;
      first_line = false;
      // Colour covers only the line's text, not its prefix.
      if (!colour.empty()) out.append(colour);
      out += line;
      if (!colour.empty()) out.append(reset);
      out += '\n';
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
}

// COLUMNS wins when it is a positive number. atoi gives 0 for non-numeric text, which falls
// through to the size of the terminal on standard error, then to 80.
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
  // NO_GRAPHICS set to anything but "0" picks the narrated form and skips every terminal check.
  // Unicode, colour and width keep their defaults.
  if (const char* value = std::getenv("NO_GRAPHICS"); value && std::strcmp(value, "0") != 0) {
    style.narrated = true;
    return style;
  }
  const char* term = env("TERM");
  // A "dumb" TERM counts as no terminal, so it gets ASCII signs and width 80.
  bool tty = ::isatty(STDERR_FILENO) == 1 && !(term && std::strcmp(term, "dumb") == 0);
  style.unicode = tty && utf8_locale();
  // NO_COLOR, or CLICOLOR=0, turns colour off even when it is forced. Otherwise a terminal, or
  // CLICOLOR_FORCE or FORCE_COLOR set to anything but "0", turns it on.
  bool force = (env("CLICOLOR_FORCE") && std::strcmp(env("CLICOLOR_FORCE"), "0") != 0) ||
               (env("FORCE_COLOR") && std::strcmp(env("FORCE_COLOR"), "0") != 0);
  bool off = env("NO_COLOR") || (env("CLICOLOR") && std::strcmp(env("CLICOLOR"), "0") == 0);
  style.colour = !off && (tty || force);
  style.width = tty ? terminal_width() : 80;
  return style;
}

std::string render(const Diagnostic& d, const RenderStyle& style) {
  std::string out;
  const std::string& top = d.short_form();
  // In a wrapped diagnostic, the context is the top line and the message follows as "Caused by".
  // In an unwrapped one, the message is the top line and no cause line is written.
  if (style.narrated) {
    out += top;
    out += "\n    Diagnostic severity: error\n";
    if (d.context) out += "    Caused by: " + d.message + "\n";
    if (d.help) out += "diagnostic help: " + *d.help + "\n";
    if (!d.code.empty()) out += "diagnostic code: " + d.code + "\n";
    return out;
  }
  const Signs& s = style.unicode ? unicode_signs : ascii_signs;
  // The width is raised to at least 20, then two columns are kept free: width 80 gives 78, and
  // width 10 gives 18.
  const std::size_t width = static_cast<std::size_t>(std::max(style.width, 20)) - 2;
  if (!d.code.empty()) {
    if (style.colour) out.append(red);
    out += d.code;
    if (style.colour) out.append(reset);
    out += "\n\n";
  }
  std::string sign = style.colour ? std::string(red) + s.error + std::string(reset) : s.error;
  // The first line of the top message gets the error sign; its other lines get the bar, both
  // indented by two spaces.
  write_block(out, top, "  " + sign + " ", std::string("  ") + s.bar + " ", width);
  if (d.context) {
    // The cause lead is six columns (two spaces, corner, dash, arrow, space), matching the
    // six-space `rest`, so wrapped cause lines line up under the text.
    std::string lead = std::string("  ") + s.corner + s.dash + s.arrow + " ";
    write_block(out, d.message, lead, "      ", width);
  }
  // A width of npos / 2 gives so much room that no help line is broken at blanks. Only its own
  // line feeds split it, each line indented eight columns.
  if (d.help) {
    // Help keeps its own lines: operators copy from it, and the settings help is known by
    // its exact two lines.
    write_block(out, *d.help, "  help: ", "        ", std::string::npos / 2, style.colour ? cyan : "");
  }
  return out;
}

// The style is worked out again on every call, so it follows the environment and terminal as they
// are at that moment.
void report(const Diagnostic& diagnostic) {
  std::string text = render(diagnostic, stderr_style());
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// "Error: " goes in front of whichever line render writes first. Because render already ends every
// line, the extra line feed leaves a blank line after the report.
void report_fatal(const Diagnostic& diagnostic) {
  std::string text = "Error: " + render(diagnostic, stderr_style()) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace tolvane
