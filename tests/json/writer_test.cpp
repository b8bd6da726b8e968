/*
 * Tests that write turns a parsed value back into compact text. Whitespace is dropped and keys
 * keep their parsed order. Integers that fit in 64 bits stay integers, and other numbers become a
 * mantissa with an E exponent. Only the quote, the backslash and control characters are escaped.
 */
#include "json/writer.hpp"

#include <gtest/gtest.h>

namespace tolvane::json {
namespace {

TEST(JsonWriter, WritesCompactTextWithNumbersInTheirNormalForm) {
  struct Case {
    std::string_view text, written;
  } cases[] = {
      {R"( { "b" : [ 1 , null , true , false ] , "a" : { } , "c" : [ ] } )",
       R"({"b":[1,null,true,false],"a":{},"c":[]})"},
      {"-0", "0"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552E19"},
      {"100.0", "1E2"},
      {"1.5", "1.5E0"},
      {"1.0369407E7", "1.0369407E7"},
      {"0.1", "1E-1"},
      {"-0.0", "-0E0"},
      {"5e-324", "5E-324"},
      {"1.7976931348623157e308", "1.7976931348623157E308"},
      {R"("a\"b\\c/d\b\f\n\r\t")", R"("a\"b\\c/d\b\f\n\r\t")"},
      {R"("\u0000\u001f\u007f\u00e9\ud83d\ude00")",
       "\"\\u0000\\u001f\x7f\xc3\xa9\xf0\x9f\x98\x80\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = parse(c.text);
    ASSERT_TRUE(value) << value.error().message;
    EXPECT_EQ(write(*value), c.written);
  }
}

}  // namespace
}  // namespace tolvane::json
