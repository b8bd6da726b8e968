// Follows the Bot API's "MarkdownV2 style" rules: entities *bold*, _italic_, __underline__,
// ~strikethrough~, ||spoiler||, [text](address), `code`, ```pre```, ">" quotations and the
// expandable "**>" quotation ending with "||".
#include "support/markdown_v2.hpp"

#include <fmt/format.h>

#include <vector>

#include "core/utf8.hpp"

namespace tolvane::test {
namespace {

constexpr std::string_view reserved = "_*[]()~`>#+-=|{}.!";

}  // namespace

// Scans the text once from left to right, and each branch consumes its token before continuing, so
// the order of the checks sets precedence: newline, escape, "```" before a single "`", line-start
// quotations, links, then "||" and "__" before the one-character markers. Only the first problem
// found is reported.
std::optional<std::string> markdown_v2_error(std::string_view text) {
  if (!core::is_utf8(text)) return "not UTF-8";
  std::vector<std::string> open;  // entity markers, innermost last
  // Closes the marker when it is the innermost open one. It refuses the marker when it is open
  // further out; in "*bold _crossed*_" the "*" comes while "_" is innermost, so this returns
  // false. Otherwise it opens the marker.
  const auto toggle = [&](const std::string& marker) {
    if (!open.empty() && open.back() == marker) {
      open.pop_back();
      return true;
    }
    for (const auto& outer : open)
      if (outer == marker) return false;  // closed out of order
    open.push_back(marker);
    return true;
  };
  bool line_start = true;
  bool in_quote = false;
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    // Saved before being cleared so that only a line's first character can open a quotation; a ">"
    // anywhere else falls through to the reserved-character check.
    const bool was_line_start = line_start;
    line_start = false;
    if (c == '\n') {
      line_start = true;
      // A quotation covers only its own line, so every quoted line needs its own ">".
      in_quote = false;
      ++at;
      continue;
    }
    if (c == '\\') {
      if (at + 1 == text.size()) return fmt::format("a lone \\ at the end (byte {})", at);
      const auto next = static_cast<unsigned char>(text[at + 1]);
      // Any ASCII byte from 1 to 126 may follow a backslash; NUL and bytes from 127 up, which
      // include every UTF-8 lead byte, may not.
      if (next < 1 || next > 126)
        return fmt::format("\\ before a character that takes none (byte {})", at);
      at += 2;
      continue;
    }
    if (text.substr(at, 3) == "```") {
      const auto end = text.find("```", at + 3);
      if (end == std::string_view::npos)
        return fmt::format("``` opened at byte {} never closed", at);
      // Inside: only "`" and "\" escaped; an unescaped "`" would end the block early.
      for (std::size_t i = at + 3; i < end; ++i) {
        if (text[i] == '\\') {
          // Index i + 1 never passes end, which holds a "`", so this read stays inside the text.
          if (text[i + 1] != '\\' && text[i + 1] != '`')
            return fmt::format("\\ before a character that takes none in code (byte {})", i);
          ++i;
        } else if (text[i] == '`') {
          return fmt::format("unescaped ` in a code block (byte {})", i);
        }
      }
      at = end + 3;
      continue;
    }
    if (c == '`') {
      std::size_t i = at + 1;
      for (; i < text.size() && text[i] != '`'; ++i) {
        if (text[i] == '\\') {
          if (i + 1 == text.size() || (text[i + 1] != '\\' && text[i + 1] != '`'))
            return fmt::format("\\ before a character that takes none in code (byte {})", i);
          ++i;
        }
      }
      // The scan stops on the closing "`"; reaching the end of the text means there was none.
      if (i >= text.size()) return fmt::format("` opened at byte {} never closed", at);
      at = i + 1;
      continue;
    }
    if (was_line_start && c == '>') {
      in_quote = true;
      ++at;
      continue;
    }
    if (was_line_start && text.substr(at, 3) == "**>") {
      if (in_quote) return "nested quotation";
      in_quote = true;
      at += 3;
      continue;
    }
    if (c == '[') {
      // "[" shares the stack with the entity markers, so any entity opened inside link text must
      // close before "]" is accepted.
      open.push_back("[");
      ++at;
      continue;
    }
    if (c == ']') {
      if (open.empty() || open.back() != "[") return fmt::format("] without [ (byte {})", at);
      open.pop_back();
      if (at + 1 >= text.size() || text[at + 1] != '(')
        return fmt::format("a link without its address (byte {})", at);
      std::size_t i = at + 2;
      for (; i < text.size() && text[i] != ')'; ++i) {
        if (text[i] == '\\') ++i;
      }
      if (i >= text.size()) return fmt::format("link address never closed (byte {})", at);
      at = i + 1;
      continue;
    }
    if (text.substr(at, 2) == "||") {
      // The expandable quotation's end mark, at the end of its last line.
      if (in_quote && (at + 2 == text.size() || text[at + 2] == '\n') &&
          (open.empty() || open.back() != "||")) {
        at += 2;
        continue;
      }
      if (!toggle("||")) return fmt::format("|| closed out of order (byte {})", at);
      at += 2;
      continue;
    }
    if (text.substr(at, 2) == "__") {
      if (!toggle("__")) return fmt::format("__ closed out of order (byte {})", at);
      at += 2;
      continue;
    }
    if (c == '*' || c == '_' || c == '~') {
      if (!toggle(std::string(1, c))) return fmt::format("{} closed out of order (byte {})", c, at);
      ++at;
      continue;
    }
    // Any other reserved character standing bare is an error; in "1.5" it is the "." at byte 1.
    if (reserved.find(c) != std::string_view::npos)
      return fmt::format("unescaped {} (byte {})", c, at);
    ++at;
  }
  // When several markers are still open, only the innermost one is named.
  if (!open.empty()) return fmt::format("{} never closed", open.back());
  return std::nullopt;
}

}  // namespace tolvane::test
