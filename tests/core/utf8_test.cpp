// The one UTF-8 check: the well-formed sequences of every length, and each way to be ill-formed.
#include "core/utf8.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace tolvane::core {
namespace {

using namespace std::string_view_literals;

TEST(Utf8, SequenceLengthAtTheStart) {
  const struct {
    std::string_view text;
    std::size_t length;
  } cases[] = {
      {"a", 1},
      {"\x7F", 1},
      {"\0"sv, 1},
      {"\xC2\x80", 2},          // U+0080, the smallest two-byte value
      {"\xDF\xBF", 2},          // U+07FF
      {"\xE0\xA0\x80", 3},      // U+0800
      {"\xED\x9F\xBF", 3},      // U+D7FF, just below the surrogates
      {"\xEE\x80\x80", 3},      // U+E000, just above them
      {"\xEF\xBF\xBF", 3},      // U+FFFF
      {"\xF0\x90\x80\x80", 4},  // U+10000
      {"\xF4\x8F\xBF\xBF", 4},  // U+10FFFF, the largest code point
      {"\x80", 0},              // continuation byte without a lead
      {"\xBF", 0},
      {"\xC0\x80", 0},          // overlong NUL
      {"\xC1\xBF", 0},          // overlong U+007F
      {"\xE0\x9F\xBF", 0},      // overlong U+07FF
      {"\xF0\x8F\xBF\xBF", 0},  // overlong U+FFFF
      {"\xED\xA0\x80", 0},      // U+D800, a surrogate
      {"\xED\xBF\xBF", 0},      // U+DFFF
      {"\xF4\x90\x80\x80", 0},  // U+110000, above the range
      {"\xF5\x80\x80\x80", 0},
      {"\xFF", 0},
      {"\xC2", 0},  // truncated
      {"\xE2\x82", 0},
      {"\xF0\x9F\x98", 0},
      {"\xC2\x41", 0},          // a second byte that is no continuation
      {"\xE2\x82\x41", 0},      // a third one
      {"\xF0\x9F\x98\x41", 0},  // a fourth one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(utf8_sequence_length(c.text, 0), c.length);
    EXPECT_EQ(is_utf8(c.text), c.length == c.text.size());
  }
}

TEST(Utf8, WholeTexts) {
  const struct {
    std::string_view text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ASCII", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"caf\xC3", false},               // ends inside a sequence
      {"\xE2\x82\xAC\x80", false},      // a stray continuation after a good sequence
      {"ok \xED\xA0\x80 then", false},  // a surrogate in the middle
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(is_utf8(c.text), c.valid);
  }
}

TEST(Utf8, SequenceLengthLooksOnlyFromItsPosition) {
  constexpr std::string_view text = "a\xE2\x82\xAC\xC3";
  EXPECT_EQ(utf8_sequence_length(text, 1), 3u);
  EXPECT_EQ(utf8_sequence_length(text, 2), 0u);  // inside the sequence
  EXPECT_EQ(utf8_sequence_length(text, 4), 0u);  // cut off by the end
}

}  // namespace
}  // namespace tolvane::core
