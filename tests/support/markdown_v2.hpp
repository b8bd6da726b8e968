// A checker of Telegram's MarkdownV2, for tests of texts the bot sends with that parse mode.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::test {

// Why Telegram would refuse `text` as MarkdownV2, none when it is valid: a reserved
// character outside an entity without its backslash, a "`" or "\" unescaped in code, a ")"
// or "\" unescaped in a link address, an entity left open or closed out of order, a
// quotation mark ">" away from the start of a line, or a string that is not UTF-8 text.
std::optional<std::string> markdown_v2_error(std::string_view text);

}  // namespace tolvane::test
