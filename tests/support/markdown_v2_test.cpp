// The MarkdownV2 checker itself: what Telegram takes and what it refuses.
#include "support/markdown_v2.hpp"

#include <gtest/gtest.h>

#include "command/intraday.hpp"
#include "telegram/message.hpp"

namespace tolvane::test {
namespace {

// Each row pairs a text with whether the checker must accept it. The rows cover nesting order,
// escapes inside code, links, quotations, and bare reserved characters such as ".", "-", "+" and
// "(".
TEST(MarkdownV2, AcceptsEntitiesAndEscapesRefusesTheRest) {
  struct Row {
    const char* text;
    bool valid;
  };
  const Row rows[] = {
      {"plain text 123", true},
      {"Price list of 16 Dec 2026\\.", true},
      {"*bold* _italic_ __under__ ~strike~ ||spoiler||", true},
      {"*bold _both_*", true},
      {"*bold _crossed*_", false},
      {"*open", false},
      {"```\nJKH.N0000  +1.30% (a_b) [x]\n```", true},
      {"```\na ` b\n```", false},
      {"```\na \\` b \\\\ c\n```", true},
      {"```\nnever closed", false},
      {"`JKH.N0000` copy", true},
      {"`a\\.b`", false},
      {"[JKH\\.N0000](https://x.example/p?s=JKH.N0000)", true},
      {"[link](no end", false},
      {">quoted line\nnext", true},
      {"**>expandable\n>more||", true},
      {"a > b", false},
      {"1.5", false},
      {"-1", false},
      {"+1", false},
      {"(x)", false},
      {"ends in \\", false},
      {"\xff", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    // The absence of an error means valid, so the negated result is compared with the expected
    // flag.
    EXPECT_EQ(!markdown_v2_error(row.text), row.valid);
  }
}

// The texts the bot already sends pass the same check as the new answers.
TEST(MarkdownV2, TheExistingEscapesAndCaptionsAreValid) {
  std::string every;
  // Adds every byte from 1 to 126, the whole range the escape rule accepts, and then non-ASCII
  // UTF-8 text.
  for (char c = 1; c < 127; ++c) every += c;
  every += "ünï ¯\\_(ツ)_/¯";
  EXPECT_FALSE(markdown_v2_error(telegram::escape_markdown_plain(every)));

  cse::model::Report report;
  report.symbol = "A_B.N0000";
  // The name and file text hold every reserved character, so the caption's escaping is tested on
  // each of them.
  report.name = "Name *with* [all] (kinds) of ~marks~ `and` >quotes< #+-=|{}.!\\";
  report.file_text = "Line one.\nLine *two* || three\n> four";
  report.uploaded_date = *date::parse_date_time("2026-03-05 21:05:07");
  const auto caption = command::report_caption(report, "https://www.cse.lk");
  const auto error = markdown_v2_error(caption);
  // On failure, prints the reason and the full caption.
  EXPECT_FALSE(error) << *error << "\n" << caption;
}

}  // namespace
}  // namespace tolvane::test
