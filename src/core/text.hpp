// The small text chores every module shares: percent-encoding, ASCII letter case, and taking a
// secret out of a text in whatever form it appears.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tolvane::core {

// RFC 3986 percent-encoding: every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) as %XX,
// upper-case hex. Safe as a query value, a path segment and a MarkdownV2 link address.
std::string percent_encode(std::string_view text);

// application/x-www-form-urlencoded: the unreserved bytes but "~", and "*", kept; a blank as
// "+"; the rest as %XX (what HTML forms and curl send).
std::string form_encode(std::string_view text);

// A URL path as it may stand in an address: what a path may hold (RFC 3986 pchar and "/")
// and every well-formed %XX kept, every other byte as %XX.
std::string percent_encode_path(std::string_view path);

// ASCII letter case; other bytes (UTF-8 included) stay as they are.
char to_lower(char c);
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// Whether `a` and `b` are equal, ASCII letter case ignored (header names, media types, month
// names).
bool iequals(std::string_view a, std::string_view b);
// Whether `text` starts with, or holds anywhere, `part`, ASCII letter case ignored.
bool istarts_with(std::string_view text, std::string_view part);
bool icontains(std::string_view text, std::string_view part);

// A secret and the text that stands for it once it is taken out.
struct Secret {
  std::string_view value;
  std::string_view replacement;
};

// `text` with every occurrence of each non-empty secret replaced, in one pass from the left,
// in whatever form it appears: each byte as itself or percent-encoded (%xx, hex digits in
// either case), letters in either case, a blank also as "+". Earlier secrets win where two
// would start at the same place; a replacement is never searched again.
std::string redact(std::string_view text, std::span<const Secret> secrets);

}  // namespace tolvane::core
