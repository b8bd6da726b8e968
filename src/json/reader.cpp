// A strict recursive-descent JSON reader that records positions, refuses duplicate keys and
// checks UTF-8; plus the typed field conversions record decoders use.
#include "json/reader.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace tolvane::json {

// Every parser and field-conversion failure goes through this throw, so `parse` and `decode` can
// turn each one into the same "<what> at line L column C" message.
void fail(std::string_view what, Position at) {
  throw core::DecodeError(fmt::format("{} at line {} column {}", what, at.line, at.column));
}

Diagnostic decode_failed(std::string_view text) {
  return Diagnostic::make("json::decode", text);
}

namespace {

// Counts nested arrays and objects: the outermost container is depth 1, so 128 levels parse and a
// 129th opening bracket fails. This bounds the recursion of parse_value, parse_array and
// parse_object.
constexpr int max_depth = 128;

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Only ever called on text that already passed parse_number, so "-0" counts as an integer and
// "1e3" or "2.0" does not.
bool is_integer_literal(std::string_view number) {
  return number.find_first_of(".eE") == std::string_view::npos;
}

}  // namespace

// Makes one forward pass over `text_`: `i_` is the byte index, and `pos_` is the line and column
// reported in errors. The viewed text must outlive the parser. Each Value records its start before
// it is read and its end once its last character is consumed.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // Only the four JSON white-space characters may surround the single value; anything else after
  // it fails at its own position.
  Value document() {
    skip_space();
    Value value = parse_value(0);
    skip_space();
    if (i_ < text_.size()) fail("trailing characters", here());
    return value;
  }

 private:
  Position here() const { return pos_; }
  bool at_end() const { return i_ >= text_.size(); }
  char peek() const { return text_[i_]; }

  // The caller must have checked `at_end()`. Only '\n' starts a new line, so a "\r\n" pair counts
  // the '\r' as one column.
  void advance() {
    if (text_[i_] == '\n') {
      ++pos_.line;
      pos_.column = 1;
    } else {
      ++pos_.column;
    }
    ++i_;
  }

  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
      advance();
  }

  [[noreturn]] void eof(std::string_view what) {
    fail(fmt::format("EOF while parsing {}", what), here());
  }

  // With "nul" at the end of input this reports EOF; with "nulx" it fails at the 'x'.
  void literal(std::string_view word, Value& value) {
    for (char c : word) {
      if (at_end()) eof("a value");
      if (peek() != c) fail("expected value", here());
      advance();
    }
    value.end_ = here();
  }

  // `depth` is the depth of the enclosing container; a new array or object gets one more. A
  // leading '+' or '.' reaches the default case and fails, because only '-' or a digit may start a
  // number.
  Value parse_value(int depth) {
    if (at_end()) eof("a value");
    Value value;
    value.start_ = here();
    switch (peek()) {
      case 'n':
        literal("null", value);
        value.kind_ = Value::Kind::Null;
        return value;
      case 't':
        literal("true", value);
        value.kind_ = Value::Kind::Bool;
        value.boolean_ = true;
        return value;
      case 'f':
        literal("false", value);
        value.kind_ = Value::Kind::Bool;
        return value;
      case '"':
        value.kind_ = Value::Kind::String;
        value.text_ = parse_string();
        value.end_ = here();
        return value;
      case '[':
        return parse_array(std::move(value), depth + 1);
      case '{':
        return parse_object(std::move(value), depth + 1);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9'))
          return parse_number(std::move(value));
        fail("expected value", here());
    }
  }

  // Checks the JSON number grammar and keeps the literal exactly as written, so later conversions
  // can tell "1.0" from "1". A leading zero ends the integer part: for "012", "0" is returned and
  // the '1' then fails in the caller. strtod rejects "1e400" as out of range at the value's start,
  // but "1e-400" underflows to a finite zero and is accepted.
  Value parse_number(Value value) {
    std::size_t begin = i_;
    auto digits = [&] {
      std::size_t n = 0;
      while (!at_end() && peek() >= '0' && peek() <= '9') advance(), ++n;
      return n;
    };
    if (peek() == '-') advance();
    if (at_end()) eof("a value");
    if (peek() == '0') {
      advance();
    } else if (digits() == 0) {
      fail("invalid number", here());
    }
    if (!at_end() && peek() == '.') {
      advance();
      if (at_end()) eof("a value");
      if (digits() == 0) fail("invalid number", here());
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      advance();
      if (!at_end() && (peek() == '+' || peek() == '-')) advance();
      if (at_end()) eof("a value");
      if (digits() == 0) fail("invalid number", here());
    }
    value.kind_ = Value::Kind::Number;
    value.text_ = std::string(text_.substr(begin, i_ - begin));
    if (!std::isfinite(std::strtod(value.text_.c_str(), nullptr)))
      fail("number out of range", value.start_);
    value.end_ = here();
    return value;
  }

  // Reads exactly four hex digits in either case, most significant first: "00e9" gives 0xE9.
  unsigned hex4() {
    unsigned cp = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) eof("a string");
      char c = peek();
      unsigned digit;
      if (c >= '0' && c <= '9')
        digit = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        digit = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        digit = static_cast<unsigned>(c - 'A' + 10);
      else
        fail("invalid escape", here());
      cp = cp * 16 + digit;
      advance();
    }
    return cp;
  }

  // Called with `i_` on the opening quote. It returns the decoded text with `i_` just past the
  // closing quote. Raw bytes below 0x20 are refused, and escapes are decoded. Any other byte
  // starts a UTF-8 sequence that is validated and copied whole.
  std::string parse_string() {
    advance();  // opening quote
    std::string out;
    while (true) {
      if (at_end()) eof("a string");
      unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        advance();
        return out;
      }
      if (c < 0x20)
        fail("control character (\\u0000-\\u001F) found while parsing a string", here());
      if (c == '\\') {
        advance();
        if (at_end()) eof("a string");
        char e = peek();
        advance();
        switch (e) {
          case '"':
            out += '"';
            break;
          case '\\':
            out += '\\';
            break;
          case '/':
            out += '/';
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'u': {
            unsigned cp = hex4();
            // A low surrogate that does not follow a high one fails here.
            if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape", here());
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              // Looks at the next two raw bytes before consuming anything, then skips the
              // backslash and 'u' with the two advances below.
              if (i_ + 1 >= text_.size() || text_[i_] != '\\' || text_[i_ + 1] != 'u')
                fail("unexpected end of hex escape", here());
              advance();
              advance();
              unsigned low = hex4();
              if (low < 0xDC00 || low > 0xDFFF)
                fail("lone leading surrogate in hex escape", here());
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            append_utf8(out, cp);
            break;
          }
          default:
            fail("invalid escape", here());
        }
        continue;
      }
      // `i_` moves past the sequence directly rather than through advance(): the sequence holds no
      // newline, since bytes below 0x20 were refused above. The column grows by one per character,
      // not per byte.
      std::size_t n = core::utf8_sequence_length(text_, i_);
      if (n == 0) fail("invalid UTF-8", here());
      out.append(text_.substr(i_, n));
      for (std::size_t k = 0; k < n; ++k) ++i_;
      ++pos_.column;
    }
  }

  // The depth is checked before the bracket is consumed, so the error points at the offending '['.
  // "[1,]" fails as a trailing comma, and "[1 2]" fails as a missing `,` or `]`.
  Value parse_array(Value value, int depth) {
    if (depth > max_depth) fail("recursion limit exceeded", here());
    value.kind_ = Value::Kind::Array;
    advance();
    skip_space();
    if (at_end()) eof("a list");
    if (peek() == ']') {
      advance();
      value.end_ = here();
      return value;
    }
    while (true) {
      skip_space();
      value.items_.push_back(parse_value(depth));
      skip_space();
      if (at_end()) eof("a list");
      if (peek() == ']') {
        advance();
        value.end_ = here();
        return value;
      }
      if (peek() != ',') fail("expected `,` or `]`", here());
      advance();
      skip_space();
      if (!at_end() && peek() == ']') fail("trailing comma", here());
    }
  }

  Value parse_object(Value value, int depth) {
    if (depth > max_depth) fail("recursion limit exceeded", here());
    value.kind_ = Value::Kind::Object;
    advance();
    skip_space();
    if (at_end()) eof("an object");
    if (peek() == '}') {
      advance();
      value.end_ = here();
      return value;
    }
    while (true) {
      skip_space();
      if (at_end()) eof("an object");
      if (peek() != '"') fail("key must be a string", here());
      // Taken before parse_string consumes the key, so a duplicate is reported at its opening
      // quote.
      Position key_at = here();
      std::string key = parse_string();
      for (const std::string& existing : value.keys_)
        if (existing == key) fail(fmt::format("duplicate field \"{}\"", key), key_at);
      skip_space();
      if (at_end()) eof("an object");
      if (peek() != ':') fail("expected `:`", here());
      advance();
      skip_space();
      value.keys_.push_back(std::move(key));
      value.items_.push_back(parse_value(depth));
      skip_space();
      if (at_end()) eof("an object");
      if (peek() == '}') {
        advance();
        value.end_ = here();
        return value;
      }
      if (peek() != ',') fail("expected `,` or `}`", here());
      advance();
      skip_space();
      if (!at_end() && peek() == '}') fail("trailing comma", here());
    }
  }

  std::string_view text_;
  std::size_t i_ = 0;
  Position pos_;
};

// Builds a fresh Parser for each call; anything it throws becomes the json::decode diagnostic.
Result<Value> parse(std::string_view text) {
  return core::run_decoder([&] { return Parser(text).document(); }, decode_failed);
}

// Scans the keys in document order. Because parsing refuses duplicate keys, at most one key can
// match.
const Value* Value::find(std::string_view key) const {
  for (std::size_t k = 0; k < keys_.size(); ++k)
    if (keys_[k] == key) return &items_[k];
  return nullptr;
}

// Labels a number by how it is written: "1.0" is `floating point `1.0`` and "10" is `integer
// `10``. Strings are shown decoded, without escaping.
std::string Value::describe() const {
  switch (kind_) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return fmt::format("boolean `{}`", boolean_);
    case Kind::Number:
      return fmt::format("{} `{}`", is_integer_literal(text_) ? "integer" : "floating point",
                         text_);
    case Kind::String:
      return fmt::format("string \"{}\"", text_);
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

namespace {

[[noreturn]] void invalid_type(const Value& value, std::string_view expected) {
  fail(fmt::format("invalid type: {}, expected {}", value.describe(), expected), value.position());
}

[[noreturn]] void invalid_value(const Value& value, std::string_view expected) {
  fail(fmt::format("invalid value: {}, expected {}", value.describe(), expected), value.position());
}

const std::string& number(const Value& value, std::string_view expected) {
  if (value.kind() != Value::Kind::Number) invalid_type(value, expected);
  return value.text();
}

// A whole number within [0, max], written in any notation.
std::uint64_t whole(const Value& value, std::uint64_t max, std::string_view expected) {
  // An integer literal has its '-' removed before from_chars, so "-0" gives 0 while "-1" fails.
  // Any other notation goes through strtod: "1.0369407E7" gives 10369407. The `!(d >= 0)` test
  // also refuses NaN, and -0.0 gives 0.
  const std::string& text = number(value, expected);
  if (is_integer_literal(text)) {
    std::string_view digits = text;
    bool negative = digits.front() == '-';
    if (negative) digits.remove_prefix(1);
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc{} || (negative && n != 0) || n > max) invalid_value(value, expected);
    return n;
  }
  double d = std::strtod(text.c_str(), nullptr);
  if (!(d >= 0) || d != std::floor(d) || d > static_cast<double>(max))
    invalid_value(value, expected);
  return static_cast<std::uint64_t>(d);
}

}  // namespace

template <>
std::string as<std::string>(const Value& value) {
  // Only a JSON string qualifies; a number such as 12 is a type error, not text.
  if (value.kind() != Value::Kind::String) invalid_type(value, "a string");
  return value.text();
}

template <>
bool as<bool>(const Value& value) {
  if (value.kind() != Value::Kind::Bool) invalid_type(value, "a boolean");
  return value.boolean();
}

template <>
double as<double>(const Value& value) {
  // Rounds the literal to the nearest double. Finiteness was already checked during parsing.
  return std::strtod(number(value, "f64").c_str(), nullptr);
}

template <>
float as<float>(const Value& value) {
  // A literal beyond float's range, such as 1e39, becomes infinite here and is reported as an
  // invalid value.
  float f = static_cast<float>(std::strtod(number(value, "f32").c_str(), nullptr));
  if (!std::isfinite(f)) invalid_value(value, "f32");
  return f;
}

template <>
std::uint32_t as<std::uint32_t>(const Value& value) {
  return static_cast<std::uint32_t>(whole(value, std::numeric_limits<std::uint32_t>::max(), "u32"));
}

template <>
std::uint16_t as<std::uint16_t>(const Value& value) {
  return static_cast<std::uint16_t>(whole(value, std::numeric_limits<std::uint16_t>::max(), "u16"));
}

template <>
std::uint64_t as<std::uint64_t>(const Value& value) {
  // Only plain integer notation is accepted: "1.0" is a type error. "-1" fails because from_chars
  // for an unsigned type refuses '-', and 18446744073709551616 fails as out of range.
  const std::string& text = number(value, "u64");
  if (!is_integer_literal(text)) invalid_type(value, "u64");
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc{} || end != text.data() + text.size()) invalid_value(value, "u64");
  return n;
}

template <>
std::int64_t as<std::int64_t>(const Value& value) {
  // "-0" parses as 0, while 9223372036854775808 is out of range and reported as an invalid value.
  const std::string& text = number(value, "i64");
  if (!is_integer_literal(text)) invalid_type(value, "i64");
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc{} || end != text.data() + text.size()) invalid_value(value, "i64");
  return n;
}

void expect_object(const Value& value, std::string_view what) {
  if (value.kind() != Value::Kind::Object) invalid_type(value, what);
}

void expect_array(const Value& value, std::string_view what) {
  if (value.kind() != Value::Kind::Array) invalid_type(value, what);
}

// Keeps a reference, so the Value must outlive this Object.
Object::Object(const Value& value, std::string_view what) : value_(value) {
  expect_object(value, what);
}

const Value& Object::at(std::string_view key) const {
  // A member that is present but null is returned as is, so required<T> on a null gives as<T>'s
  // type error rather than "missing field".
  if (const Value* v = value_.find(key)) return *v;
  fail(fmt::format("missing field \"{}\"", key), value_.end());
}

const Value* Object::get(std::string_view key) const {
  const Value* v = value_.find(key);
  // JSON null is treated like absence, so optional<T> yields nullopt for both.
  return v && !v->is_null() ? v : nullptr;
}

}  // namespace tolvane::json
