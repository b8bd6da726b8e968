// Diagnostics as data, and their rendering for a given style: the graphical report (Unicode
// or ASCII, colour) and the narrated form for NO_GRAPHICS. Choosing the style is the
// terminal module's business.
#include "core/diagnostic.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tolvane::core {

Diagnostic Diagnostic::make(std::string_view code, std::string_view message,
                            std::optional<std::string_view> help) {
  Diagnostic d;
  d.message = message;
  d.code = code;
  if (help) d.help = std::string(*help);
  return d;
}

Diagnostic Diagnostic::wrap(std::string_view context_sentence) && {
  Diagnostic d = std::move(*this);
  d.context = std::string(context_sentence);
  return d;
}

namespace {

struct Signs {
  const char* error;
  const char* bar;
  const char* corner;
  const char* dash;
  const char* arrow;
};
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
  std::vector<std::string> lines(1);
  std::size_t pos = 0;
  while (true) {
    std::size_t next = text.find(' ', pos);
    std::string_view word = text.substr(pos, next == std::string_view::npos ? next : next - pos);
    if (pos != 0) {
      std::string& line = lines.back();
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
  std::size_t indent = std::max(display_width(first), display_width(rest));
  std::size_t room = width > indent + 8 ? width - indent : 8;
  bool first_line = true;
  std::size_t pos = 0;
  while (true) {
    std::size_t end = text.find('\n', pos);
    std::string_view paragraph =
        text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    for (const std::string& line : wrap_words(paragraph, room)) {
      out += first_line ? first : rest;
      first_line = false;
      if (!colour.empty()) out.append(colour);
      out += line;
      if (!colour.empty()) out.append(reset);
      out += '\n';
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
}

}  // namespace

std::string render(const Diagnostic& d, const RenderStyle& style) {
  std::string out;
  const std::string& top = d.short_form();
  if (style.narrated) {
    out += top;
    out += "\n    Diagnostic severity: error\n";
    // A cause of several lines is a chain (a send's failure, then Telegram's reason): each
    // link is a cause of its own.
    if (d.context) {
      for (std::size_t start = 0; start <= d.message.size();) {
        const std::size_t end = std::min(d.message.find('\n', start), d.message.size());
        out += "    Caused by: " + d.message.substr(start, end - start) + "\n";
        start = end + 1;
      }
    }
    if (d.help) out += "diagnostic help: " + *d.help + "\n";
    if (!d.code.empty()) out += "diagnostic code: " + d.code + "\n";
    return out;
  }
  const Signs& s = style.unicode ? unicode_signs : ascii_signs;
  const std::size_t width = static_cast<std::size_t>(std::max(style.width, 20)) - 2;
  if (!d.code.empty()) {
    if (style.colour) out.append(red);
    out += d.code;
    if (style.colour) out.append(reset);
    out += "\n\n";
  }
  std::string sign = style.colour ? std::string(red) + s.error + std::string(reset) : s.error;
  write_block(out, top, "  " + sign + " ", std::string("  ") + s.bar + " ", width);
  if (d.context) {
    std::string lead = std::string("  ") + s.corner + s.dash + s.arrow + " ";
    write_block(out, d.message, lead, "      ", width);
  }
  if (d.help) {
    // Help keeps its own lines: operators copy from it, and the settings help is known by
    // its exact two lines.
    write_block(out, *d.help, "  help: ", "        ", std::string::npos / 2,
                style.colour ? cyan : "");
  }
  return out;
}

std::string Diagnostic::one_line() const {
  std::string line = short_form();
  if (context && !message.empty()) line += ": " + message;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  return line;
}

}  // namespace tolvane::core
