/*
 * Tests that the JSON reader decodes a small struct through an Object wrapper of required and
 * optional fields. decode takes the text and a decoder function, and its result tests true or
 * holds error().message, a problem plus the 1-based line and column where it was found. parse
 * yields a bare value that as<T> converts, throwing core::DecodeError on a mismatch. The cases
 * cover integer ranges, whole numbers written as floats, skipped unknown keys and a nesting limit.
 */
#include "json/reader.hpp"

#include <gtest/gtest.h>

namespace tolvane::json {
namespace {

struct Point {
  std::uint32_t id;
  float price;
  std::optional<float> high;
  std::string name;
};

// The string given to Object is the name that type errors use, which is why the "[1]" case expects
// "expected struct Point".
Point decode_point(const Value& v) {
  Object o(v, "struct Point");
  return {o.required<std::uint32_t>("id"), o.required<float>("price"), o.optional<float>("high"),
          o.required<std::string>("name")};
}

// Success collapses into "ok" so that one table of strings can hold both outcomes.
std::string error_of(std::string_view text) {
  auto r = decode(text, decode_point);
  return r ? "ok" : r.error().message;
}

TEST(JsonReader, ReportsProblemAndPosition) {
  struct Case {
    std::string_view text, error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"<html>", "expected value at line 1 column 1"},
      {"{\"id\": 1,\n \"price\": 2.5,\n \"name\": \"a\"",
       "EOF while parsing an object at line 3 column 13"},
      {"{\"id\": 1, \"price\": \"2.5\", \"name\": \"a\"}",
       "invalid type: string \"2.5\", expected f32 at line 1 column 20"},
      {"{\"id\": 1, \"id\": 2, \"price\": 1, \"name\": \"a\"}",
       "duplicate field \"id\" at line 1 column 11"},
      {"{\"id\": 1,\n  \"name\": \"a\"\n}", "missing field \"price\" at line 3 column 2"},
      {"{\"id\": -1, \"price\": 1, \"name\": \"a\"}",
       "invalid value: integer `-1`, expected u32 at line 1 column 8"},
      {"{\"id\": 4294967296, \"price\": 1, \"name\": \"a\"}",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 8"},
      {"{\"id\": 1.5, \"price\": 1, \"name\": \"a\"}",
       "invalid value: floating point `1.5`, expected u32 at line 1 column 8"},
      {"[1]", "invalid type: sequence, expected struct Point at line 1 column 1"},
      {"{\"id\": 1, \"price\": 1, \"name\": \"a\"} x", "trailing characters at line 1 column 36"},
      {"{\"id\": 1, \"price\": 1, \"name\": \"a\", \"x\": [1,]}",
       "trailing comma at line 1 column 44"},
      {"{\"id\": 1, \"price\": 1e999, \"name\": \"a\"}", "number out of range at line 1 column 20"},
      {"{\"id\": 1, \"price\": 1, \"name\": \"\xff\"}", "invalid UTF-8 at line 1 column 32"},
      {"{\"id\": 1, \"price\": 1, \"name\": \"a\", \"x\": {\"y\": tru}}",
       "expected value at line 1 column 50"},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE adds the input text to any failure, since inside the loop EXPECT_EQ alone
    // reports the same source line for every case.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_of(c.text), c.error);
  }
}

TEST(JsonReader, DecodesFieldsIgnoringUnknownKeys) {
  // The unknown key "x" holds nested arrays and objects that must be skipped whole. "id" in
  // exponent form still decodes as the integer 10369407 because it has no fraction, and null for
  // "high" gives an empty optional.
  auto r = decode(R"({"x": {"deep": [null, {"a": 1}]}, "id": 1.0369407E7, "price": 12.3,
                      "high": null, "name": "caf\u00e9 \ud83d\ude00"})",
                  decode_point);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->id, 10369407u);
  EXPECT_EQ(r->price, 12.3f);
  EXPECT_FALSE(r->high);
  EXPECT_EQ(r->name, "caf\xc3\xa9 \xf0\x9f\x98\x80");
}

// uint32_t takes any whole value from 0 to 4294967295, whatever the notation: "4.294967295E9" is
// exactly the maximum and "-0" is zero, while "1e10" is too large and "-1e0" is negative.
TEST(JsonReader, WholeNumbersInAnyNotationForUnsigned) {
  struct Case {
    std::string_view number;
    bool ok;
  } cases[] = {{"0", true},
               {"-0", true},
               {"4294967295", true},
               {"1e3", true},
               {"4.294967295E9", true},
               {"4294967296", false},
               {"1e10", false},
               {"0.5", false},
               {"-1", false},
               {"-1e0", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    // Every text must parse; only the conversion decides, so ok records whether as<std::uint32_t>
    // threw.
    auto r = parse(c.number);
    ASSERT_TRUE(r);
    bool ok = true;
    try {
      (void)as<std::uint32_t>(*r);
    } catch (const core::DecodeError&) {
      ok = false;
    }
    EXPECT_EQ(ok, c.ok);
  }
}

TEST(JsonReader, SignedAndUnsigned64BitIntegers) {
  // -9223372036854775808 is INT64_MIN, while 9223372036854775808 is one past INT64_MAX and must
  // throw.
  EXPECT_EQ(as<std::int64_t>(*parse("-9223372036854775808")), INT64_MIN);
  EXPECT_EQ(as<std::int64_t>(*parse("5000000000")), 5000000000);
  EXPECT_THROW(as<std::int64_t>(*parse("9223372036854775808")), core::DecodeError);
  EXPECT_THROW(as<std::int64_t>(*parse("1.0")), core::DecodeError);
  EXPECT_THROW(as<std::uint64_t>(*parse("-1")), core::DecodeError);
}

TEST(JsonReader, DeepNestingIsRefused) {
  // 200 opening brackets; the error names column 129, the bracket that went too deep, not the end
  // of the input.
  std::string deep(200, '[');
  auto r = parse(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "recursion limit exceeded at line 1 column 129");
}

}  // namespace
}  // namespace tolvane::json
