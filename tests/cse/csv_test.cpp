// The three CSV documents, byte for byte.
#include "cse/csv.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tolvane::cse {
namespace {

// Only symbol and price are set; the CSVs tested here write no other field.
model::Stock stock(std::string symbol, float price) {
  model::Stock s;
  s.symbol = std::move(symbol);
  s.price = price;
  return s;
}

model::Index index(std::string code, float value) {
  model::Index i;
  i.index_code_sp = std::move(code);
  i.index_value = value;
  return i;
}

// There is no trailing line feed: the 16 bytes are the two quoted names, 8 and 7 bytes, plus one
// comma.
TEST(PricesCsv, EmptyListIsTheHeaderAlone) {
  const std::string csv = build_prices_csv({});
  EXPECT_EQ(csv, "\"Symbol\",\"Price\"");
  EXPECT_EQ(csv.size(), 16u);
}

// Rows are sorted by symbol and prices get two decimals; lines are joined by line feeds, with none
// after the last.
TEST(PricesCsv, SortsBySymbolWithoutTrailingLineFeed) {
  EXPECT_EQ(build_prices_csv({stock("ZZZ", 3), stock("AAA", 1.5f), stock("AAB", 2)}),
            "\"Symbol\",\"Price\"\n\"AAA\",1.50\n\"AAB\",2.00\n\"ZZZ\",3.00");
}

// The sort is stable: of the two 'A' rows, 9 stays before 8 as in the input.
TEST(PricesCsv, EqualSymbolsKeepTheirInputOrder) {
  EXPECT_EQ(build_prices_csv({stock("B", 2), stock("A", 9), stock("B", 1), stock("A", 8)}),
            "\"Symbol\",\"Price\"\n\"A\",9.00\n\"A\",8.00\n\"B\",2.00\n\"B\",1.00");
}

// Byte order puts upper case before lower case and 'A' before 'A.N0000' before 'AB', since a
// prefix sorts first and '.' is below 'B'.
TEST(PricesCsv, ComparesSymbolsAsUnsignedBytes) {
  // "\xC3\x89" is É in UTF-8: above every ASCII byte when compared unsigned.
  EXPECT_EQ(build_prices_csv({stock("\xC3\x89", 1), stock("a", 1), stock("AB", 1),
                              stock("A.N0000", 1), stock("A", 1)}),
            "\"Symbol\",\"Price\"\n\"A\",1.00\n\"A.N0000\",1.00\n\"AB\",1.00\n\"a\",1.00\n"
            "\"\xC3\x89\",1.00");
}

// Quotes and commas inside a symbol are written as they are, without doubling or escaping, and the
// sort leaves the caller's vector in its original order.
TEST(PricesCsv, CopiesSymbolsUnescapedAndLeavesTheInputAlone) {
  const std::vector<model::Stock> input{stock("Z\"Q", 1), stock("A,B", 2)};
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): what the input must stay
  const auto before = input;
  EXPECT_EQ(build_prices_csv(input), "\"Symbol\",\"Price\"\n\"A,B\",2.00\n\"Z\"Q\",1.00");
  EXPECT_EQ(input, before);
}

// Index values also get two decimals: 4521.375f is stored exactly, so it is a true tie and rounds
// to 4521.38, the even digit.
TEST(IndexesCsv, WritesCodesAndValues) {
  EXPECT_EQ(build_indexes_csv({index("S&P SL20", 4521.375f), index("ASI", 21034.5f)}),
            "\"Symbol\",\"Value\"\n\"ASI\",21034.50\n\"S&P SL20\",4521.38");
  EXPECT_EQ(build_indexes_csv({}), "\"Symbol\",\"Value\"");
}

// Betas use the shortest text that reads back as the same float, so 0.333333343f prints as
// 0.33333334 and whole numbers print without a point.
TEST(BetaValuesCsv, WritesShortestValues) {
  EXPECT_EQ(build_beta_values_csv({{"JKH.N0000", 1, 0.333333343f}, {"COMB.N0000", 0.85f, 0}}),
            "\"Symbol\",\"ASPI Beta\",\"S&P SL20 Beta\"\n\"COMB.N0000\",0.85,0\n"
            "\"JKH.N0000\",1,0.33333334");
  EXPECT_EQ(build_beta_values_csv({}), "\"Symbol\",\"ASPI Beta\",\"S&P SL20 Beta\"");
}

// A nullopt beta leaves its field empty between the commas, while a value of 0 is still written as
// 0.
TEST(BetaValuesCsv, AMissingValueIsAnEmptyField) {
  EXPECT_EQ(
      build_beta_values_csv(
          {{"A", std::nullopt, 0}, {"B", 1.5f, std::nullopt}, {"C", std::nullopt, std::nullopt}}),
      "\"Symbol\",\"ASPI Beta\",\"S&P SL20 Beta\"\n\"A\",,0\n\"B\",1.5,\n\"C\",,");
}

// Rounding works on the stored value: 2.675f is held just below 2.675 and rounds down, while exact
// ties such as 0.125 go to the even digit.
TEST(TwoDecimals, RoundsTheExactBinaryValueTiesToEven) {
  struct Case {
    float value;
    std::string expected;
  };
  const Case cases[] = {
      {0.125f, "0.12"},  // exact tie, even digit
      {0.375f, "0.38"},  // exact tie, even digit
      {0.625f, "0.62"},
      {2.675f, "2.67"},    // held as 2.67499995...
      {12.345f, "12.35"},  // held as 12.34500026...
      {100, "100.00"},
      {1250, "1250.00"},
      {0.5f, "0.50"},
      {-3.5f, "-3.50"},
      {0, "0.00"},
      {0.004f, "0.00"},
      {16777216, "16777216.00"},
      {1e20f, "100000002004087734272.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(two_decimals(c.value), c.expected);
  }
}

// Output stays in plain notation: 1e10f prints every digit and 0.0000015f gets no exponent.
// 123456789.0f is stored as 123456792, and 123456790 is the shortest text that reads back to it.
TEST(Shortest, WritesFewestDigitsInPlainNotation) {
  struct Case {
    float value;
    std::string expected;
  };
  const Case cases[] = {
      {1, "1"},
      {0.85f, "0.85"},
      {1.2345f, "1.2345"},
      {0.0000015f, "0.0000015"},
      {0, "0"},
      {0.333333343f, "0.33333334"},
      {-1.5f, "-1.5"},
      {100, "100"},
      {123456789.0f, "123456790"},
      {1e10f, "10000000000"},
      {12.5f, "12.5"},
      {std::nextafter(1.0f, 2.0f), "1.0000001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(shortest(c.value), c.expected);
  }
}

}  // namespace
}  // namespace tolvane::cse
