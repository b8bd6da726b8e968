// Decoding the exchange's replies: what is accepted, and what fails the whole reply where.
#include "cse/decode.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace tolvane::cse {
namespace {

using ::testing::HasSubstr;

// One stock with every field, and unknown keys (one holding nested values) to be ignored.
constexpr std::string_view kFullStock = R"({"reqByMarketcap": [
  {"id": 204, "name": "JOHN KEELLS HOLDINGS PLC", "symbol": "JKH.N0000", "price": 20.3,
   "high": 20.5, "low": 19.9, "change": -0.1, "percentageChange": -0.49019607843137253,
   "tradevolume": 1523, "sharevolume": 1.0369407E7, "turnover": 210503962.5,
   "lastTradedTime": 1768383000000, "extra": {"nested": [1, {"a": null}]}}
], "infoAll": "ignored"})";

// The price, high, low and change fields are compared with float literals, and percentage_change
// and turnover with double ones. So 20.3f matches only if the decoder narrows the JSON number to
// float, and the long percentage must keep double precision to compare equal.
TEST(DecodeStockList, ReadsEveryField) {
  auto list = decode_stock_list(kFullStock);
  // gtest evaluates a streamed message only when the assertion fails, so error() is read only when
  // list holds an error.
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->stocks.size(), 1u);
  const model::Stock& s = list->stocks[0];
  EXPECT_EQ(s.id, 204u);
  EXPECT_EQ(s.name, "JOHN KEELLS HOLDINGS PLC");
  EXPECT_EQ(s.symbol, "JKH.N0000");
  EXPECT_EQ(s.price, 20.3f);
  EXPECT_EQ(s.high, 20.5f);
  EXPECT_EQ(s.low, 19.9f);
  EXPECT_EQ(s.change, -0.1f);
  EXPECT_EQ(s.percentage_change, -0.49019607843137253);
  EXPECT_EQ(s.tradevolume, 1523u);
  // The fixture gives sharevolume as 1.0369407E7, so a whole number written with an exponent must
  // decode to the integer 10369407.
  EXPECT_EQ(s.sharevolume, 10369407u);
  EXPECT_EQ(s.turnover, 210503962.5);
}

// The two replies differ only in leaving the optional keys out or setting them to null, and both
// must decode to nullopt for all five fields. The required price, change and percentageChange are
// present in both.
TEST(DecodeStockList, OptionalFieldsMissingOrNullAreAbsent) {
  struct Case {
    std::string_view name;
    std::string_view text;
  };
  const Case cases[] = {
      {"missing", R"({"reqByMarketcap": [{"id": 1, "name": "A", "symbol": "A.N0000",
        "price": 1, "change": 0, "percentageChange": 0}]})"},
      {"null", R"({"reqByMarketcap": [{"id": 1, "name": "A", "symbol": "A.N0000",
        "price": 1, "high": null, "low": null, "change": 0, "percentageChange": 0,
        "tradevolume": null, "sharevolume": null, "turnover": null}]})"},
  };
  for (const Case& c : cases) {
    // One test body runs several inputs, so the trace labels any failure with the case it came
    // from.
    SCOPED_TRACE(c.name);
    auto list = decode_stock_list(c.text);
    ASSERT_TRUE(list) << list.error().message;
    ASSERT_EQ(list->stocks.size(), 1u);
    const model::Stock& s = list->stocks[0];
    EXPECT_EQ(s.high, std::nullopt);
    EXPECT_EQ(s.low, std::nullopt);
    EXPECT_EQ(s.tradevolume, std::nullopt);
    EXPECT_EQ(s.sharevolume, std::nullopt);
    EXPECT_EQ(s.turnover, std::nullopt);
  }
}

// The cases walk the edges of a uint32. 4294967295 is accepted and 4294967296 overflows. Values
// with a fraction, such as 1.5 or 1e-1 (0.1), fail. 12.0 and 1.0369407e+7 pass because their value
// is whole. A quoted number or a boolean is rejected rather than converted.
TEST(DecodeStockList, UnsignedFieldsTakeWholeNumbersInAnyNotation) {
  struct Case {
    std::string_view number;
    std::optional<std::uint32_t> expected;  // none: the reply fails
  };
  const Case cases[] = {
      {"10369407", 10369407},
      {"1.0369407E7", 10369407},
      {"1.0369407e+7", 10369407},
      {"12.0", 12},
      {"0", 0},
      {"4294967295", 4294967295u},
      {"4294967296", {}},
      {"-1", {}},
      {"1.5", {}},
      {"1e-1", {}},
      {"\"12\"", {}},
      {"true", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    const std::string text = R"({"reqByMarketcap": [{"id": 1, "name": "A", "symbol": "A",
      "price": 1, "change": 0, "percentageChange": 0, "tradevolume": )" +
                             std::string(c.number) + "}]}";
    auto list = decode_stock_list(text);
    if (c.expected) {
      ASSERT_TRUE(list) << list.error().message;
      EXPECT_EQ(list->stocks[0].tradevolume, c.expected);
    } else {
      ASSERT_FALSE(list);
      // Only the line is pinned. The column is not checked.
      EXPECT_THAT(list.error().message, HasSubstr("at line 2 column"));
    }
  }
}

// Each bad reply fails as a whole, with the problem and where it is.
TEST(DecodeStockList, BadRepliesFailWithProblemAndPosition) {
  struct Case {
    std::string_view name;
    std::string_view text;
    // expected is the whole error message, compared exactly, so wording, line and column all have
    // to match.
    std::string_view expected;
  };
  // Columns are 1-based. The truncated reply is 29 characters long and fails at column 30, one
  // past its end. In the trailing-text case the x sits at column 24, after the closing brace at 22
  // and a space. In the ignored-key case the column 39 is the bracket after the stray comma. Keys
  // that the decoder skips are still parsed in full, so malformed JSON under them fails the whole
  // reply. A repeated key fails instead of letting one value win. A null or too-large price fails,
  // unlike the optional fields.
  const Case cases[] = {
      {"html error page", "<html><body>500 Internal Server Error</body></html>",
       "expected value at line 1 column 1"},
      {"empty body", "", "EOF while parsing a value at line 1 column 1"},
      {"truncated", "{\"reqByMarketcap\": [{\"id\": 1,",
       "EOF while parsing an object at line 1 column 30"},
      {"number as string",
       R"({"reqByMarketcap": [{"id": 1, "name": "A", "symbol": "A",
"price": "12.5", "change": 0, "percentageChange": 0}]})",
       "invalid type: string \"12.5\", expected f32 at line 2 column 10"},
      {"duplicate key",
       R"({"reqByMarketcap": [{"id": 1, "name": "A", "symbol": "A", "price": 1,
"change": 0, "percentageChange": 0, "price": 2}]})",
       "duplicate field \"price\" at line 2 column 37"},
      {"missing price",
       "{\"reqByMarketcap\": [\n  {\"id\": 1, \"name\": \"A\", \"symbol\": \"A\",\n"
       "   \"change\": 0, \"percentageChange\": 0}\n]}",
       "missing field \"price\" at line 3 column 39"},
      {"null price",
       R"({"reqByMarketcap": [{"id": 1, "name": "A", "symbol": "A", "price": null,
"change": 0, "percentageChange": 0}]})",
       "invalid type: null, expected f32 at line 1 column 68"},
      {"price out of range of a 32-bit float",
       R"({"reqByMarketcap": [{"id": 1, "name": "A", "symbol": "A", "price": 1e39,
"change": 0, "percentageChange": 0}]})",
       "invalid value: floating point `1e39`, expected f32 at line 1 column 68"},
      {"missing list", R"({"reqByMarketCap": []})",
       "missing field \"reqByMarketcap\" at line 1 column 23"},
      {"list is an object", R"({"reqByMarketcap": {}})",
       "invalid type: map, expected a sequence at line 1 column 20"},
      {"invalid JSON under an ignored key", R"({"reqByMarketcap": [], "other": [1, 2,]})",
       "trailing comma at line 1 column 39"},
      {"trailing text", R"({"reqByMarketcap": []} x)", "trailing characters at line 1 column 24"},
  };
  // Every case must fail with no partial list.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = decode_stock_list(c.text);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message, c.expected);
  }
}

// The ids run 62 then 1, so the result keeps the order of the reply array rather than sorting by
// id. The unknown sectorId key is skipped, and the integer change 3 is accepted for a fractional
// field.
TEST(DecodeIndices, ReadsEveryIndexInReplyOrder) {
  auto indices = decode_indices(R"([
    {"id": 62, "indexName": "S&P Sri Lanka 20", "indexCodeSp": "S&P SL20",
     "indexValue": 4521.38, "change": -12.5, "percentage": -0.275, "sectorId": 7},
    {"id": 1, "indexName": "ALL SHARE PRICE INDEX", "indexCodeSp": "ASI",
     "indexValue": 21034.5, "change": 3, "percentage": 0.0142}])");
  ASSERT_TRUE(indices) << indices.error().message;
  // indexValue and change are written as float literals and percentage as a double. If the widths
  // did not match what Index holds, values such as 4521.38 would compare unequal after rounding.
  const std::vector<model::Index> expected{
      {62, "S&P Sri Lanka 20", "S&P SL20", 4521.38f, -12.5f, -0.275},
      {1, "ALL SHARE PRICE INDEX", "ASI", 21034.5f, 3, 0.0142}};
  EXPECT_EQ(*indices, expected);
}

TEST(DecodeIndices, BadRepliesFail) {
  struct Case {
    std::string_view name;
    std::string_view text;
  };
  const Case cases[] = {
      {"object instead of array", R"({"id": 1})"},
      {"missing indexCodeSp",
       R"([{"id": 1, "indexName": "A", "indexValue": 1, "change": 0, "percentage": 0}])"},
      {"id negative", R"([{"id": -1, "indexName": "A", "indexCodeSp": "ASI", "indexValue": 1,
        "change": 0, "percentage": 0}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto indices = decode_indices(c.text);
    ASSERT_FALSE(indices);
    EXPECT_THAT(indices.error().message, HasSubstr("at line 1 column"));
  }
}

std::string reports_reply(std::string_view path, std::string_view uploaded) {
  return std::string(R"({"reqFinancialAnnouncemnets": [{"id": 9001, "symbol": "JKH.N0000",
    "name": "JOHN KEELLS HOLDINGS PLC", )") +
         std::string(path) + R"("fileText": "Interim Financial Statements",
    "uploadedDate": )" +
         std::string(uploaded) + R"(, "remarks": null}]})";
}

// Month names and AM/PM are read in any letter case. 12 AM maps to hour 0 and 12 PM stays hour 12,
// so "12:05:00 PM" gives 12:05.
TEST(DecodeReports, ReadsTheUploadedDateInAnyLetterCase) {
  struct Case {
    std::string_view uploaded;
    date::DateTime expected;
  };
  using namespace std::chrono;
  const date::Date day = 2026y / January / 14;
  const Case cases[] = {
      {"\"14 Jan 2026 10:15:30 PM\"", {day, hours(22) + minutes(15) + seconds(30)}},
      {"\"14 jan 2026 10:15:30 am\"", {day, hours(10) + minutes(15) + seconds(30)}},
      {"\"14 JAN 2026 12:00:00 AM\"", {day, hours(0)}},
      {"\"14 Jan 2026 12:05:00 PM\"", {day, hours(12) + minutes(5)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uploaded);
    // The path argument carries its own trailing comma and space because reports_reply appends the
    // next key directly after it.
    auto reports = decode_reports(reports_reply(R"("path": "upload/a.pdf", )", c.uploaded));
    ASSERT_TRUE(reports) << reports.error().message;
    ASSERT_EQ(reports->size(), 1u);
    const model::Report& r = (*reports)[0];
    EXPECT_EQ(r.id, 9001u);
    EXPECT_EQ(r.symbol, "JKH.N0000");
    EXPECT_EQ(r.name, "JOHN KEELLS HOLDINGS PLC");
    EXPECT_EQ(r.path, "upload/a.pdf");
    EXPECT_EQ(r.file_text, "Interim Financial Statements");
    EXPECT_EQ(r.uploaded_date, c.expected);
  }
}

// A report whose path is absent, null or empty is left out of the result rather than failing the
// reply. The one-report reply therefore decodes to an empty list.
TEST(DecodeReports, DropsReportsWithoutAFile) {
  for (std::string_view path : {R"()", R"("path": null, )", R"("path": "", )"}) {
    SCOPED_TRACE(path);
    auto reports = decode_reports(reports_reply(path, "\"14 Jan 2026 10:15:30 AM\""));
    ASSERT_TRUE(reports) << reports.error().message;
    EXPECT_TRUE(reports->empty());
  }
}

TEST(DecodeReports, BadRepliesFail) {
  struct Case {
    std::string_view name;
    std::string path;
    std::string_view uploaded;
    std::string_view expected;
  };
  const Case cases[] = {
      {"date-time in another form", R"("path": "a.pdf", )", "\"2026-01-14 22:15:30\"",
       "invalid value: string \"2026-01-14 22:15:30\", expected a date-time like \"14 Jan 2026 "
       "10:15:30 AM\" at line 3 column 21"},
      {"hour 13", R"("path": "a.pdf", )", "\"14 Jan 2026 13:15:30 PM\"", "line 3 column"},
      {"no AM/PM", R"("path": "a.pdf", )", "\"14 Jan 2026 10:15:30\"", "line 3 column"},
      {"date as number", R"("path": "a.pdf", )", "1768383000000", "line 3 column"},
      {"path of another type", R"("path": 5, )", "\"14 Jan 2026 10:15:30 AM\"", "line 2 column"},
      // Leaving out a report without a file does not excuse its other fields.
      {"no file, bad date", R"("path": null, )", "\"yesterday\"", "line 3 column"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reports = decode_reports(reports_reply(c.path, c.uploaded));
    ASSERT_FALSE(reports);
    EXPECT_THAT(reports.error().message, HasSubstr(c.expected));
  }
  // The list key must be spelled exactly as reports_reply writes it. A reply keyed differently has
  // no list and fails.
  EXPECT_FALSE(decode_reports(R"({"reqFinancialAnnouncements": []})"));
}

// A beta that is missing or null decodes to nullopt, while an explicit 0 stays 0, so a zero beta
// is never mistaken for an absent one. Extra keys such as period and lastTradedPrice are ignored.
TEST(DecodeBeta, AbsentValuesAreMissingNotZero) {
  struct Case {
    std::string_view name;
    std::string_view text;
    model::Beta expected;
  };
  const Case cases[] = {
      {"both",
       R"({"reqSymbolBetaInfo": {"triASIBetaValue": 0.85, "betaValueSPSL": 1.2345,
        "period": 3}, "reqSymbolInfo": {"symbol": "COMB.N0000", "lastTradedPrice": 101.5}})",
       {"COMB.N0000", 0.85f, 1.2345f}},
      {"empty info",
       R"({"reqSymbolBetaInfo": {}, "reqSymbolInfo": {"symbol": "A.N0000"}})",
       {"A.N0000", std::nullopt, std::nullopt}},
      {"nulls",
       R"({"reqSymbolBetaInfo": {"triASIBetaValue": null, "betaValueSPSL": 2},
        "reqSymbolInfo": {"symbol": "B.N0000"}})",
       {"B.N0000", std::nullopt, 2}},
      {"zero",
       R"({"reqSymbolBetaInfo": {"triASIBetaValue": 0, "betaValueSPSL": 0},
        "reqSymbolInfo": {"symbol": "C.N0000"}})",
       {"C.N0000", 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto beta = decode_beta(c.text);
    ASSERT_TRUE(beta) << beta.error().message;
    EXPECT_EQ(*beta, c.expected);
  }
}

TEST(DecodeBeta, BadRepliesFail) {
  // The failing cases are: either object missing, reqSymbolBetaInfo null instead of an object, a
  // beta given as a string, and a null symbol. Both betas are optional, but the symbol is not.
  for (std::string_view text : {
           R"({"reqSymbolBetaInfo": {}})",
           R"({"reqSymbolInfo": {"symbol": "A"}})",
           R"({"reqSymbolBetaInfo": null, "reqSymbolInfo": {"symbol": "A"}})",
           R"({"reqSymbolBetaInfo": {"triASIBetaValue": "0.8"}, "reqSymbolInfo": {"symbol": "A"}})",
           R"({"reqSymbolBetaInfo": {}, "reqSymbolInfo": {"symbol": null}})",
       }) {
    SCOPED_TRACE(text);
    auto beta = decode_beta(text);
    ASSERT_FALSE(beta);
    EXPECT_THAT(beta.error().message, HasSubstr("at line 1 column"));
  }
}

}  // namespace
}  // namespace tolvane::cse
