// Numbers as the answers show them.
#include "core/number_text.hpp"

#include <gtest/gtest.h>

namespace tolvane::core {
namespace {

// grouped puts a comma every three integer digits and rounds the exact binary value to the given
// decimals, with ties to even. With Sign::always, a '+' is put before anything that rounds to zero
// or more, so -0.001 shows as '+0.00'; with when_negative it shows as '0.00', with no minus.
TEST(Grouped, TwoDecimalsThousandsAndSign) {
  struct Row {
    double value;
    int decimals;
    Sign sign;
    const char* text;
  };
  const Row rows[] = {
      {0, 2, Sign::when_negative, "0.00"},
      {19.5, 2, Sign::when_negative, "19.50"},
      {1234567.891, 2, Sign::when_negative, "1,234,567.89"},
      {-21250.5, 2, Sign::when_negative, "-21,250.50"},
      {1.005, 2, Sign::when_negative, "1.00"},  // the double just below 1.005
      {0.125, 2, Sign::when_negative, "0.12"},  // a tie rounds to even
      {100, 2, Sign::always, "+100.00"},
      {-0.001, 2, Sign::always, "+0.00"},
      {-0.001, 2, Sign::when_negative, "0.00"},
      {2450000, 0, Sign::when_negative, "2,450,000"},
      {999, 0, Sign::when_negative, "999"},
      {1000, 0, Sign::always, "+1,000"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(grouped(row.value, row.decimals, row.sign), row.text);
  }
}

}  // namespace
}  // namespace tolvane::core
