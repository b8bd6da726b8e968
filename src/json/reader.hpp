// A strict JSON reader that keeps where each value stands in the text, and the helpers that
// record decoders use to turn values into fields with errors naming the line and column.
//
// Boost.JSON validates well but does not say where a value starts; the webhook and the
// exchange replies need "what, and where" for every failure, also for duplicate keys, so the
// reader is our own (RFC 8259, UTF-8 checked, nesting limited).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/decode_error.hpp"
#include "core/result.hpp"

namespace tolvane::json {

struct Position {
  std::size_t line = 1;
  std::size_t column = 1;
};

// Throws core::DecodeError with "<what> at line L column C"; for decoders run by `decode`.
[[noreturn]] void fail(std::string_view what, Position at);

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

  Kind kind() const { return kind_; }
  Position position() const { return start_; }  // where the value begins
  Position end() const { return end_; }         // just past its last character

  bool is_null() const { return kind_ == Kind::Null; }
  bool boolean() const { return boolean_; }
  // String: the decoded text. Number: the number exactly as written.
  const std::string& text() const { return text_; }
  const std::vector<Value>& items() const { return items_; }      // array elements, object values
  const std::vector<std::string>& keys() const { return keys_; }  // object keys, in order

  // The member under `key`, or null when the object has none.
  const Value* find(std::string_view key) const;

  // A short description for type errors, e.g. `string "12"` or `integer `-1``.
  std::string describe() const;

 private:
  friend class Parser;
  Kind kind_ = Kind::Null;
  bool boolean_ = false;
  Position start_, end_;
  std::string text_;
  std::vector<Value> items_;
  std::vector<std::string> keys_;
};

// The failure of parsing or decoding a document: code json::decode, the text as message.
Diagnostic decode_failed(std::string_view text);

// Parses a whole document: exactly one value, optional white space around it. Refuses a
// key given twice in one object. Failure message: "<problem> at line L column C".
Result<Value> parse(std::string_view text);

// Conversions for leaf fields; each throws core::DecodeError naming the value's position.
template <class T>
T as(const Value& value);
template <>
std::string as<std::string>(const Value& value);
template <>
bool as<bool>(const Value& value);
template <>
float as<float>(const Value& value);
template <>
double as<double>(const Value& value);
// Accepts any whole number in range, also written with a fraction or exponent (1.0369407E7).
template <>
std::uint32_t as<std::uint32_t>(const Value& value);
template <>
std::uint16_t as<std::uint16_t>(const Value& value);
template <>
std::int64_t as<std::int64_t>(const Value& value);
template <>
std::uint64_t as<std::uint64_t>(const Value& value);

// Throws unless the value is an object (or array) respectively.
void expect_object(const Value& value, std::string_view what);
void expect_array(const Value& value, std::string_view what);

// Field access on an object value, for record decoders.
class Object {
 public:
  // `what` names the record in type errors ("struct Stock").
  Object(const Value& value, std::string_view what);

  const Value& value() const { return value_; }

  // The member's value; missing -> `missing field "key"` at the object's end.
  const Value& at(std::string_view key) const;
  // The member's value, or null when missing or JSON null.
  const Value* get(std::string_view key) const;

  template <class T>
  T required(std::string_view key) const {
    return as<T>(at(key));
  }
  template <class T>
  std::optional<T> optional(std::string_view key) const {
    const Value* v = get(key);
    if (!v) return std::nullopt;
    return as<T>(*v);
  }

 private:
  const Value& value_;
};

// Calls `decoder(element)` for each element of an array value.
template <class F>
auto map_array(const Value& value, std::string_view what, F&& decoder) {
  expect_array(value, what);
  std::vector<decltype(decoder(value))> out;
  out.reserve(value.items().size());
  for (const Value& item : value.items()) out.push_back(decoder(item));
  return out;
}

// Parses `text` and runs `decoder` on the document; any failure becomes a diagnostic whose
// message is the problem with its line and column (code "json::decode").
template <class F>
auto decode(std::string_view text, F&& decoder)
    -> Result<decltype(decoder(std::declval<const Value&>()))> {
  auto document = parse(text);
  if (!document) return std::move(document).error();
  return core::run_decoder([&] { return decoder(*document); }, decode_failed);
}

}  // namespace tolvane::json
