// Percent-encoding through Boost.URL's encoder with the character set each use needs; the
// secret matcher reads every form of a byte at once, so no variant has to be listed.
#include "core/text.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace tolvane::core {
namespace {

// The bytes form_encode leaves as they are; the blank becomes "+" through the options, and every
// other byte becomes %XX.
constexpr boost::urls::grammar::lut_chars form_kept(
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789*-._");
// The path character set plus "/", so segment separators stay literal.
constexpr auto path_kept = boost::urls::pchars + '/';

// A hex digit's value, 0 to 15, in either case; -1 for any other byte.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Needs all three bytes inside `text`, so a "%4" at the very end is not an escape and is matched
// or encoded as plain bytes.
bool is_escape(std::string_view text, std::size_t at) {
  return at + 2 < text.size() && text[at] == '%' && hex_value(text[at + 1]) >= 0 &&
         hex_value(text[at + 2]) >= 0;
}

// How many bytes of `text` from `at` spell `secret` in any of its forms; 0 when none do.
std::size_t match_length(std::string_view text, std::size_t at, std::string_view secret) {
  std::size_t i = at;
  for (const char wanted : secret) {
    if (i == text.size()) return 0;
    // An escape must decode to the exact byte, while letter case is folded only for literal bytes;
    // secret "a b" matches "A%20b" and "a+B", but "%41" never matches "a".
    if (is_escape(text, i) && hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]) ==
                                  static_cast<unsigned char>(wanted)) {
      i += 3;
    } else if (to_lower(text[i]) == to_lower(wanted) || (wanted == ' ' && text[i] == '+')) {
      ++i;
    } else {
      return 0;
    }
  }
  // Counts bytes of `text`, not of the secret: each escape adds 3, so "A%20b" gives 5 for a 3-byte
  // secret.
  return i - at;
}

}  // namespace

std::string percent_encode(std::string_view text) {
  return boost::urls::encode(text, boost::urls::unreserved_chars);
}

std::string form_encode(std::string_view text) {
  boost::urls::encoding_opts options;
  options.space_as_plus = true;
  // space_as_plus turns each blank into "+" instead of "%20".
  return boost::urls::encode(text, form_kept, options);
}

std::string percent_encode_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  std::size_t run = 0;  // start of the bytes not yet written
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Well-formed escapes are copied verbatim so they are not encoded twice: "a%2Fb c" becomes
    // "a%2Fb%20c", while a lone "%" becomes "%25".
    if (!is_escape(path, i)) continue;
    out += boost::urls::encode(path.substr(run, i - run), path_kept);
    out += path.substr(i, 3);
    // Steps over the two hex digits; the loop's ++i then moves past the escape.
    i += 2;
    run = i + 1;
  }
  // The tail after the last escape, or the whole path when there was none.
  out += boost::urls::encode(path.substr(run), path_kept);
  return out;
}

char to_lower(char c) {
  // Only A to Z shift; bytes from 0x80 up, and so UTF-8 sequences, pass unchanged.
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string to_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_lower(c);
  return out;
}

std::string to_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  return true;
}

bool istarts_with(std::string_view text, std::string_view part) {
  return text.size() >= part.size() && iequals(text.substr(0, part.size()), part);
}

bool icontains(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  // Tries every start position in turn; an empty `part` matches at position 0.
  for (std::size_t at = 0; at + part.size() <= text.size(); ++at)
    if (iequals(text.substr(at, part.size()), part)) return true;
  return false;
}

std::string redact(std::string_view text, std::span<const Secret> secrets) {
  std::string out;
  out.reserve(text.size());
  // At each position the secrets are tried in order and the first non-zero match wins.
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 0;
    for (const Secret& secret : secrets) {
      if (secret.value.empty()) continue;
      if ((length = match_length(text, at, secret.value)) > 0) {
        out += secret.replacement;
        break;
      }
    }
    // After a match the scan resumes past the matched bytes, so neither the replacement nor any
    // part of the matched text is looked at again; otherwise one byte is copied as it is.
    if (length > 0) {
      at += length;
    } else {
      out += text[at++];
    }
  }
  return out;
}

}  // namespace tolvane::core
