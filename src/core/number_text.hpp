// Numbers written for people: a fixed number of decimals, thousands grouped with ",", and
// an explicit sign where a change is shown.
#pragma once

#include <string>

namespace tolvane::core {

enum class Sign { when_negative, always };

// `value` rounded to `decimals` places (ties to even on the exact binary value), its whole
// part grouped by thousands: 1234567.891 -> "1,234,567.89"; with Sign::always a "+" before
// values that are not negative ("+0.00"). Negative zero after rounding is written "0.00".
std::string grouped(double value, int decimals = 2, Sign sign = Sign::when_negative);

}  // namespace tolvane::core
