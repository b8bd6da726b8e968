// The writer: escapes as JSON requires and no more; numbers in their normal form.
#include "json/writer.hpp"

#include <charconv>
#include <cstdint>

namespace tolvane::json {

namespace {

// A number's text as its normal form; `text` is valid JSON, as the reader checked.
void write_number(std::string& out, const std::string& text) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // Only text without a fraction or exponent tries the integer forms: int64 first so "-7" parses,
  // then uint64 for values up to 18446744073709551615. Since to_string writes plain decimal, "-0"
  // comes out as "0". Text too large for both, such as 23 digits, falls through to the double path
  // and comes out in scientific form.
  if (text.find_first_of(".eE") == std::string::npos) {
    std::int64_t i = 0;
    // Both parses must consume the whole text, so a value that only partly fits is not cut short.
    if (auto r = std::from_chars(first, last, i); r.ec == std::errc() && r.ptr == last) {
      out += std::to_string(i);
      return;
    }
    std::uint64_t u = 0;
    if (auto r = std::from_chars(first, last, u); r.ec == std::errc() && r.ptr == last) {
      out += std::to_string(u);
      return;
    }
  }
  // In range: the reader refuses numbers a double cannot hold.
  double d = 0;
  // With a format and no precision, to_chars gives the shortest digits that read back to the same
  // double. For example, 150 gives "1.5e+02", which the steps below turn into "1.5E2".
  std::from_chars(first, last, d);
  char buffer[32];
  const auto written =
      std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
  // "1.5e+00" -> "1.5E0", "1e-05" -> "1E-5"
  const std::string_view scientific(buffer, static_cast<std::size_t>(written.ptr - buffer));
  // For a finite double the scientific form always has an 'e', a sign and at least two exponent
  // digits, so `e` is found and the front of the exponent is its sign.
  const auto e = scientific.find('e');
  out.append(scientific.substr(0, e));
  out += 'E';
  std::string_view exponent = scientific.substr(e + 1);
  // A '+' is dropped and a '-' is kept. Leading zeros go but one digit stays, so "e+00" ends as
  // "E0" and "e-05" as "E-5".
  if (exponent.front() == '-') out += '-';
  exponent.remove_prefix(1);
  while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
  out.append(exponent);
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += hex[byte >> 4];
          out += hex[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void write(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null:
      out += "null";
      return;
    case Value::Kind::Bool:
      out += value.boolean() ? "true" : "false";
      return;
    case Value::Kind::Number:
      write_number(out, value.text());
      return;
    case Value::Kind::String:
      write_string(out, value.text());
      return;
    case Value::Kind::Array:
      out += '[';
      for (std::size_t i = 0; i < value.items().size(); ++i) {
        if (i > 0) out += ',';
        write(out, value.items()[i]);
      }
      out += ']';
      return;
    case Value::Kind::Object:
      out += '{';
      // Keys and items are parallel: keys()[i] is written with items()[i], in the order the value
      // holds them.
      for (std::size_t i = 0; i < value.keys().size(); ++i) {
        if (i > 0) out += ',';
        write_string(out, value.keys()[i]);
        out += ':';
        write(out, value.items()[i]);
      }
      out += '}';
      return;
  }
}

// Starts from an empty string; the appending overload does the work.
std::string write(const Value& value) {
  std::string out;
  write(out, value);
  return out;
}

}  // namespace tolvane::json
