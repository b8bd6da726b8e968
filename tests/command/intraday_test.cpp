// The pure pieces of get-intraday-data: the fallback window, the web site address and the
// announcement caption.
#include "command/intraday.hpp"

#include <gtest/gtest.h>

#include "kit/markdown_v2.hpp"

namespace tolvane::command {
namespace {

using namespace std::chrono;

TEST(SameDayLastMonth, ClampsToTheLastDayOfTheShorterMonth) {
  struct Case {
    date::Date today;
    date::Date expected;
  };
  const Case cases[] = {
      {2026y / March / 31d, 2026y / February / 28d},
      {2024y / March / 31d, 2024y / February / 29d},
      {2024y / March / 29d, 2024y / February / 29d},
      {2026y / January / 15d, 2025y / December / 15d},
      {2026y / January / 31d, 2025y / December / 31d},
      {2026y / May / 31d, 2026y / April / 30d},
      {2026y / July / 1d, 2026y / June / 1d},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(date::format_date(c.today));
    EXPECT_EQ(same_day_last_month(c.today), c.expected);
  }
}

TEST(WebSiteAddress, IsTheSchemeAndAuthorityOfTheApiBase) {
  struct Case {
    std::string_view api;
    std::string_view expected;
  };
  const Case cases[] = {
      {"https://www.cse.lk/api/", "https://www.cse.lk"},
      {"http://127.0.0.1:8080/api/", "http://127.0.0.1:8080"},
      {"https://www.cse.lk", "https://www.cse.lk"},
      {"https://user:pass@cse.example:8443/x/y?q=1", "https://cse.example:8443"},
      {"http://[::1]:9000/api/", "http://[::1]:9000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.api);
    EXPECT_EQ(web_site_address(c.api), c.expected);
  }
}

cse::model::Report report(std::string symbol, std::string name, std::string text,
                          date::DateTime uploaded) {
  cse::model::Report r;
  r.id = 1;
  r.symbol = std::move(symbol);
  r.name = std::move(name);
  r.path = "x.pdf";
  r.file_text = std::move(text);
  r.uploaded_date = uploaded;
  return r;
}

TEST(ReportCaption, EscapesSymbolNameTextAndTimeOnceAndQuotesTheWholeText) {
  struct Case {
    std::string_view what;
    cse::model::Report report;
    std::string_view expected;
  };
  const Case cases[] = {
      {"name ending in a full stop, blank-padded day, one space before the hour",
       report("JKH", "John Keells Holdings PLC.", "Interim Financial Statements",
              {2026y / January / 5d, hours(21) + minutes(5) + seconds(7)}),
       "*[JKH](https://www.cse.lk/company-profile?symbol=JKH.N0000)* : _John Keells Holdings "
       "PLC\\._\n**>Interim Financial Statements||\n\n_*Uploaded:*  5 Jan 2026 9:05:07 PM_"},
      {"full symbol: no second suffix, its full stop escaped in the link text",
       report("JKH.N0000", "JKH", "Notice", {2026y / January / 5d, hours(9)}),
       "*[JKH\\.N0000](https://www.cse.lk/company-profile?symbol=JKH.N0000)* : _JKH_\n"
       "**>Notice||\n\n_*Uploaded:*  5 Jan 2026 9:00:00 AM_"},
      {"every reserved character in the text, a symbol with reserved characters",
       report("A_B(X)", "N", "_*[]()~`>#+-=|{}.!\\",
              {2026y / January / 14d, hours(10) + minutes(15) + seconds(30)}),
       "*[A\\_B\\(X\\)](https://www.cse.lk/company-profile?symbol=A_B%28X%29.N0000)* : _N_\n"
       "**>\\_\\*\\[\\]\\(\\)\\~\\`\\>\\#\\+\\-\\=\\|\\{\\}\\.\\!\\\\||\n\n"
       "_*Uploaded:* 14 Jan 2026 10:15:30 AM_"},
      {"a text of several lines stays in the quotation; bytes outside unreserved encoded",
       report("A B&\xC3\xA9", "N", "Line one\nLine two\n\nLast",
              {2026y / January / 14d, hours(12)}),
       "*[A B&\xC3\xA9](https://www.cse.lk/company-profile?symbol=A%20B%26%C3%A9.N0000)* : _N_\n"
       "**>Line one\n>Line two\n>\n>Last||\n\n_*Uploaded:* 14 Jan 2026 12:00:00 PM_"},
      {"midnight on the 12-hour clock, a backslash escaped, no empty quotation",
       report("X", "a\\b", "", {2026y / December / 31d, hours(0) + minutes(0) + seconds(1)}),
       "*[X](https://www.cse.lk/company-profile?symbol=X.N0000)* : _a\\\\b_\n\n"
       "_*Uploaded:* 31 Dec 2026 12:00:01 AM_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(report_caption(c.report, "https://www.cse.lk"), c.expected);
    EXPECT_EQ(test::parse_markdown_v2(c.expected).error, std::nullopt);
  }
}

TEST(ReportCaption, AnyReportGivesACaptionTelegramParsesWithinItsLimit) {
  struct Case {
    std::string_view what;
    cse::model::Report report;
    std::string_view starts;      // of the caption
    std::string_view shown_ends;  // what Telegram shows of the text's end, before the upload line
  };
  const date::DateTime at{2026y / January / 5d, hours(9) + minutes(5) + seconds(7)};
  const std::string long_text(3000, '.');
  std::string wide_text;  // characters of four bytes, two UTF-16 units each
  for (int i = 0; i < 1000; ++i) wide_text += "\xF0\x9F\x93\x88";
  const Case cases[] = {
      {"a text of 3,000 reserved characters", report("JKH", "John", long_text, at), "*[JKH](",
       ".....\xE2\x80\xA6"},
      {"a text of wide characters", report("JKH", "John", wide_text, at), "*[JKH](",
       "\xF0\x9F\x93\x88\xE2\x80\xA6"},
      {"an empty name", report("JKH", "", "Notice", at), "*[JKH](", "Notice"},
      {"an empty symbol", report("", "John", "Notice", at), "_John_\n**>Notice||", "Notice"},
      {"no symbol and no name", report("", "", "Notice", at), "**>Notice||", "Notice"},
      {"an empty text", report("JKH", "John", "", at), "*[JKH](", "John"},
      {"a name of 3,000 characters", report("JKH", std::string(3000, 'n'), long_text, at),
       "*[JKH](", "\xE2\x80\xA6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string caption = report_caption(c.report, "https://www.cse.lk");
    const auto parsed = test::parse_markdown_v2(caption);
    ASSERT_EQ(parsed.error, std::nullopt) << caption;
    EXPECT_LE(parsed.length, 1024u);
    EXPECT_EQ(caption.substr(0, c.starts.size()), c.starts);
    // No symbol, no link: never one to "symbol=.N0000".
    EXPECT_EQ(caption.find("company-profile") == std::string::npos, c.report.symbol.empty());
    EXPECT_EQ(caption.find("symbol=.N0000"), std::string::npos);
    EXPECT_EQ(caption.find("**>||"), std::string::npos);
    const std::string upload_line = "\n\nUploaded:  5 Jan 2026 9:05:07 AM";
    ASSERT_GE(parsed.shown.size(), upload_line.size());
    EXPECT_EQ(parsed.shown.substr(parsed.shown.size() - upload_line.size()), upload_line);
    const std::string before = parsed.shown.substr(0, parsed.shown.size() - upload_line.size());
    EXPECT_EQ(before.substr(before.size() - std::min(before.size(), c.shown_ends.size())),
              c.shown_ends);
  }
  // A long text fills the caption to the limit exactly.
  EXPECT_EQ(test::parse_markdown_v2(
                report_caption(report("JKH", "John", long_text, at), "https://www.cse.lk"))
                .length,
            1024u);
}

}  // namespace
}  // namespace tolvane::command
