// The parse follows the Bot API's "MarkdownV2 style" rules one character at a time, with a
// stack of open entities, which is how Telegram finds an entity it cannot close.
#include "kit/markdown_v2.hpp"

#include <vector>

namespace tolvane::test {
namespace {

// The kinds of entity that can sit on the stack of open ones; Code is set apart from the rest
// because inside it only "`" and "\" are special.
enum class Entity { Bold, Italic, Underline, Strike, Spoiler, Link, Code };

// Used only to name the innermost entity still open when the text ends, in the "can't find end of
// … entity" error.
const char* entity_name(Entity entity) {
  switch (entity) {
    case Entity::Bold:
      return "Bold";
    case Entity::Italic:
      return "Italic";
    case Entity::Underline:
      return "Underline";
    case Entity::Strike:
      return "Strikethrough";
    case Entity::Spoiler:
      return "Spoiler";
    case Entity::Link:
      return "TextUrl";
    case Entity::Code:
      return "Code";
  }
  return "?";
}

// Characters that must be preceded by "\" outside code; every other character is copied to `shown`
// as is. "|" is here although only "||" marks a spoiler, so a lone "|" (as in "x|y") is refused.
constexpr std::string_view reserved = "_*[]()~`>#+-=|{}.!";

// UTF-16 code units of a UTF-8 text; nullopt when it is not UTF-8.
std::optional<std::size_t> utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    // The length comes from the lead byte's high bits: 0xxxxxxx is one byte, 110xxxxx two,
    // 1110xxxx three, 11110xxx four; a continuation byte or any other lead gives 0. A lone "\xC3"
    // reads as a two-byte lead with one byte left, so it is rejected.
    const std::size_t length = byte < 0x80       ? 1
                               : byte >> 5 == 6  ? 2
                               : byte >> 4 == 14 ? 3
                               : byte >> 3 == 30 ? 4
                                                 : 0;
    if (length == 0 || at + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return std::nullopt;
    // Four-byte sequences are code points beyond U+FFFF, which take a surrogate pair in UTF-16, so
    // they count 2; a smiley and two escaped "!" make 4.
    units += length == 4 ? 2 : 1;
    at += length;
  }
  return units;
}

}  // namespace

// Walks `s` with index `i`; each branch consumes its own marks and continues, and falling out of
// the switch means a reserved character was used bare. On any error the result carries `shown` as
// far as it got and a length of 0.
ParsedMarkdown parse_markdown_v2(std::string_view s) {
  ParsedMarkdown out;
  const auto fail = [&](std::string why) {
    out.error = "Can't parse entities: " + std::move(why);
    return out;
  };
  // Checked first; the final count dereferences `utf16_units(out.shown)` without a check.
  if (!utf16_units(s)) return fail("text must be encoded in UTF-8");
  // A stack: a mark closes an entity only when that entity is innermost, otherwise it opens
  // another. "*_a*_" pushes Bold, Italic, Bold, Italic and ends with "can't find end of Italic
  // entity".
  std::vector<Entity> open;
  bool in_quote = false;
  bool expandable = false;
  // True at the start and after each newline outside code and pre blocks; quotation marks are
  // looked for only there.
  bool line_start = true;
  const auto toggle = [&](Entity entity) {
    if (!open.empty() && open.back() == entity) {
      open.pop_back();
    } else {
      open.push_back(entity);
    }
  };
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (line_start) {
      line_start = false;
      // "**>" opens an expandable quotation only with no entity open and no quotation running;
      // otherwise "**" is read below as two bold marks.
      if (open.empty() && !in_quote && s.substr(i, 3) == "**>") {
        in_quote = expandable = true;
        i += 3;
        continue;
      }
      if (c == '>') {
        in_quote = true;
        ++i;
        continue;
      }
      // A line without ">" inside an expandable quotation means it ended before its closing "||".
      if (in_quote && expandable) return fail("an expandable quotation must end with \"||\"");
      in_quote = false;
    }
    // The escape test runs before the code test, so inside inline code "\b" shows "b" ("`a\\b`"
    // shows "ab"). A signed char above 127 reads as negative and is not escaped.
    if (c == '\\' && i + 1 < s.size() && s[i + 1] > 0 && s[i + 1] <= 126) {
      out.shown += s[i + 1];
      i += 2;
      continue;
    }
    // Inside inline code everything except "`" and "\" is shown, reserved or not; a newline here
    // does not start a line.
    if (!open.empty() && open.back() == Entity::Code) {
      if (c == '`')
        open.pop_back();
      else if (c == '\\')
        return fail("\"\\\" must be escaped inside code");
      else
        out.shown += c;
      ++i;
      continue;
    }
    if (c == '\n') {
      out.shown += c;
      line_start = true;
      ++i;
      continue;
    }
    // "||" ends an expandable quotation only at the end of a line or of the text; anywhere else it
    // falls through to the spoiler case.
    if (in_quote && expandable && s.substr(i, 2) == "||" &&
        (i + 2 == s.size() || s[i + 2] == '\n')) {
      if (!open.empty()) return fail("an entity crosses the end of the quotation");
      in_quote = expandable = false;
      i += 2;
      continue;
    }
    if (reserved.find(c) == std::string_view::npos) {
      out.shown += c;
      ++i;
      continue;
    }
    // Each case consumes its marks and continues; a break goes to the reserved-character error
    // below.
    switch (c) {
      case '*':
        toggle(Entity::Bold);
        ++i;
        continue;
      case '~':
        toggle(Entity::Strike);
        ++i;
        continue;
      case '_':
        // Telegram reads "__" greedily, from left to right, as the mark of an underline.
        if (s.substr(i, 2) == "__") {
          toggle(Entity::Underline);
          i += 2;
        } else {
          toggle(Entity::Italic);
          ++i;
        }
        continue;
      case '|':
        if (s.substr(i, 2) != "||") break;
        toggle(Entity::Spoiler);
        i += 2;
        continue;
      case '`':
        if (s.substr(i, 3) == "```") {
          // A pre block: only "`" and "\\" are escaped inside; an unescaped "`" ends it early.
          const auto end = s.find("```", i + 3);
          if (end == std::string_view::npos) return fail("a pre block is never closed");
          for (std::size_t k = i + 3; k < end; ++k) {
            if (s[k] == '\\') {
              // Any character from 1 to 126 may be escaped anywhere.
              if (k + 1 == end || s[k + 1] < 1 || s[k + 1] > 126)
                return fail("\"\\\" must be escaped inside a pre block");
              // `++k` skips the "\" and shows the character after it.
              out.shown += s[++k];
            } else if (s[k] == '`') {
              return fail("\"`\" must be escaped inside a pre block");
            } else {
              out.shown += s[k];
            }
          }
          // A pre block never goes on the stack, so it can neither close nor be closed by another
          // entity; its newlines do not start lines.
          i = end + 3;
          continue;
        }
        open.push_back(Entity::Code);
        ++i;
        continue;
      case '[':
        open.push_back(Entity::Link);
        ++i;
        continue;
      case ']': {
        // "]" only ends a link's text when that link is innermost; otherwise it is a bare reserved
        // character.
        if (open.empty() || open.back() != Entity::Link) break;
        if (s.substr(i + 1, 1) != "(") return fail("a link's text must be followed by \"(\"");
        std::size_t at = i + 2;
        std::string address;
        // The address runs to the first unescaped ")", and "\" keeps the character after it. It is
        // checked but never shown. In "[link](a)b)" the address is "a", then "b" is shown, and the
        // last ")" is refused.
        for (; at < s.size() && s[at] != ')'; ++at) {
          if (s[at] == '\\') {
            // A "\" at the very end leaves `at` at the end, which the check below reports.
            if (++at == s.size()) break;
          }
          address += s[at];
        }
        if (at >= s.size()) return fail("can't find end of a link's address");
        if (address.empty()) return fail("a link's address is empty");
        open.pop_back();
        i = at + 1;
        continue;
      }
      default:
        break;
    }
    return fail(std::string("character '") + c +
                "' is reserved and must be escaped with the preceding '\\'");
  }
  // Only the innermost unclosed entity is named.
  if (!open.empty())
    return fail(std::string("can't find end of ") + entity_name(open.back()) + " entity");
  if (in_quote && expandable) return fail("an expandable quotation must end with \"||\"");
  // The length is set only on success.
  out.length = *utf16_units(out.shown);
  return out;
}

}  // namespace tolvane::test
