// The MarkdownV2 checker itself: what Telegram takes and what it refuses.
#include "support/markdown_v2.hpp"

#include <gtest/gtest.h>

namespace tolvane::test {
namespace {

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
    EXPECT_EQ(!markdown_v2_error(row.text), row.valid);
  }
}

}  // namespace
}  // namespace tolvane::test
