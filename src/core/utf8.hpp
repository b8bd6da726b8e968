// Strict UTF-8: the one check every reader of outside text (files, variables, JSON) shares.
#pragma once

#include <cstddef>
#include <string_view>

namespace tolvane::core {

// The length of the well-formed UTF-8 sequence starting at `text[at]` (1 to 4), or 0 when
// none starts there: a stray continuation byte, a truncated sequence, an overlong form, a
// surrogate or a code point above U+10FFFF. `at` must be below `text.size()`.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// Whether all of `text` is well-formed UTF-8.
bool is_utf8(std::string_view text);

}  // namespace tolvane::core
