// A checker of Telegram's MarkdownV2, as the Bot API documents it: what a caption or text
// shows once parsed, or why Telegram would refuse it ("Can't parse entities").
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::test {

struct ParsedMarkdown {
  std::optional<std::string> error;  // none when Telegram would accept the text
  std::string shown;                 // the text without its markup
  std::size_t length = 0;            // of `shown`, in UTF-16 code units as Telegram counts
};

// Parses `source` as MarkdownV2: reserved characters outside entities must be escaped,
// every entity closed, "__" read greedily as underline, ">" and "**>" ... "||" quotations
// at line starts, link addresses with ")" and "\" escaped, code with "`" and "\" escaped.
ParsedMarkdown parse_markdown_v2(std::string_view source);

// Why Telegram would refuse `text`, none when it would accept it.
inline std::optional<std::string> markdown_v2_error(std::string_view text) {
  return parse_markdown_v2(text).error;
}

}  // namespace tolvane::test
