// Price lists for tests and benchmarks, stored with the system's own statements: a market of
// many stocks over many trading days, its values a seeded random walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "date/date.hpp"
#include "db/db.hpp"

namespace tolvane::test {

struct MarketShape {
  std::size_t stocks = 300;
  std::size_t days = 250;  // weekdays, ending with last_day
  date::Date last_day{std::chrono::year(2026), std::chrono::month(12), std::chrono::day(16)};
  std::uint32_t seed = 1;
};

// Stores the shape's price lists (each day one transaction, as the daily run does) with the
// ASPI ("ASI") and S&P SL20 values of each day. Stock i has the symbol symbol_of(i) and the
// name "Company <letters> PLC"; about one stock in ten does not trade on a day. Throws
// std::runtime_error naming the failure.
void make_market(db::Pool& pool, const MarketShape& shape);

// "AAAB.N0000" for 1: four letters counting in base 26, then ".N0000".
std::string symbol_of(std::size_t index);

}  // namespace tolvane::test
