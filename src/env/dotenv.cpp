// The `.env` loader: small on purpose, covering the common syntax and nothing clever.
#include "env/dotenv.hpp"

#include <cstdlib>
#include <system_error>

#include "core/file.hpp"

namespace tolvane::env {

namespace {

// Only spaces and tabs count as blanks. A '\r' is removed solely at line end by parse.
constexpr std::string_view blanks = " \t";

std::string_view trim_left(std::string_view s) {
  const auto start = s.find_first_not_of(blanks);
  return start == std::string_view::npos ? std::string_view{} : s.substr(start);
}

std::string_view trim_right(std::string_view s) {
  const auto end = s.find_last_not_of(blanks);
  return end == std::string_view::npos ? std::string_view{} : s.substr(0, end + 1);
}

bool is_name_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
// The first character of a name must be a letter or '_'. After that, digits and '.' are also
// accepted.
bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '.';
}

// After a closing quote only blanks or a comment may follow.
bool only_comment_left(std::string_view rest) {
  rest = trim_left(rest);
  return rest.empty() || rest.front() == '#';
}

// The value part of one line; none when the line is malformed.
std::optional<std::string> parse_value(std::string_view raw) {
  // "NAME=" with nothing after it yields an empty value rather than a malformed line.
  if (raw.empty()) return std::string{};
  // The next single quote closes the value, with no escapes. For example, 'a\nb' keeps its
  // backslash and n literally.
  if (raw.front() == '\'') {
    const auto close = raw.find('\'', 1);
    if (close == std::string_view::npos || !only_comment_left(raw.substr(close + 1)))
      return std::nullopt;
    return std::string(raw.substr(1, close - 1));
  }
  if (raw.front() == '"') {
    std::string value;
    for (std::size_t i = 1; i < raw.size(); ++i) {
      const char c = raw[i];
      if (c == '"') {
        if (!only_comment_left(raw.substr(i + 1))) return std::nullopt;
        return value;
      }
      if (c != '\\') {
        value += c;
        continue;
      }
      // A backslash as the last character leaves nothing to escape, so the line is malformed.
      if (++i == raw.size()) return std::nullopt;
      switch (raw[i]) {
        case 'n':
          value += '\n';
          break;
        case 'r':
          value += '\r';
          break;
        case 't':
          value += '\t';
          break;
        case '"':
        case '\\':
        case '$':
        case '\'':
          value += raw[i];
          break;
        // Any other escape, for example \x, makes the line malformed.
        default:
          return std::nullopt;
      }
    }
    return std::nullopt;  // no closing quote on the line
  }
  // Unquoted: a comment starts at a "#" preceded by a blank.
  for (std::size_t i = 1; i < raw.size(); ++i) {
    // Since raw was trimmed on the left, index 0 is never a blank and scanning starts at 1. For
    // example, "a#b" stays whole, while "a #b" becomes "a".
    if (raw[i] == '#' && (raw[i - 1] == ' ' || raw[i - 1] == '\t')) {
      raw = raw.substr(0, i);
      break;
    }
  }
  return std::string(trim_right(raw));
}

}  // namespace

// Lines are split on '\n' with a trailing '\r' dropped. A repeated name yields two entries in file
// order.
Variables parse(std::string_view text) {
  Variables out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    line = trim_left(line);
    if (line.empty() || line.front() == '#') continue;
    // "export" counts only when a blank follows it, so "exportFOO=1" sets a variable named
    // exportFOO.
    if (line.starts_with("export") && line.size() > 6 && (line[6] == ' ' || line[6] == '\t'))
      line = trim_left(line.substr(6));

    std::size_t n = 0;
    // A malformed line ends the loop with break rather than continue, so nothing after it is
    // parsed.
    if (line.empty() || !is_name_start(line.front())) break;
    while (n < line.size() && is_name_char(line[n])) ++n;
    const std::string_view name = line.substr(0, n);
    line = trim_left(line.substr(n));
    if (line.empty() || line.front() != '=') break;
    auto value = parse_value(trim_left(line.substr(1)));
    if (!value) break;
    out.emplace_back(std::string(name), std::move(*value));
  }
  return out;
}

std::optional<std::filesystem::path> find(const std::filesystem::path& start) {
  std::error_code ec;
  // The error_code overloads keep filesystem failures from throwing: a failing check simply counts
  // as no file there.
  for (std::filesystem::path dir = std::filesystem::absolute(start, ec);; dir = dir.parent_path()) {
    auto candidate = dir / ".env";
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    // Only the root has no relative path, so the loop ends right after the root has been checked.
    if (!dir.has_relative_path()) return std::nullopt;  // the root has been looked at
  }
}

Loaded load(const std::filesystem::path& start) {
  Loaded loaded;
  const auto file = find(start);
  if (!file) return loaded;
  // An unreadable file is the end of it, like a malformed line.
  const auto content = core::read_file(*file);
  if (!content) return loaded;
  loaded.file = *file;
  for (const auto& [name, value] : parse(*content)) {
    // When a name appears twice, the first occurrence sets it and the second then finds it in the
    // environment and is skipped. The setenv overwrite flag of 0 also refuses to replace an
    // existing value.
    if (std::getenv(name.c_str())) continue;  // a real variable wins
    ::setenv(name.c_str(), value.c_str(), 0);
    loaded.names.push_back(name);
  }
  return loaded;
}

}  // namespace tolvane::env
