// The MarkdownV2 checker against texts whose fate at Telegram is known.
#include "kit/markdown_v2.hpp"

#include <gtest/gtest.h>

namespace tolvane::test {
namespace {

TEST(MarkdownV2, AcceptsWhatTelegramShowsAndRefusesWhatItCannotParse) {
  struct Row {
    const char* source;
    std::optional<std::string> shown;  // none: refused
  };
  const Row rows[] = {
      {"plain", "plain"},
      {"*[JKH](https://x/p?symbol=JKH.N0000)* : _John PLC\\._", "JKH : John PLC."},
      {"**>Line one\n>Line two||\n\n_*Uploaded:* 5 Jan_", "Line one\nLine two\n\nUploaded: 5 Jan"},
      {"a\\\\b \\- \\(x\\)", "a\\b - (x)"},
      {"__underline__ and _italic_", "underline and italic"},
      {"\xE2\x80\xA6 \xF0\x9F\x98\x80", "\xE2\x80\xA6 \xF0\x9F\x98\x80"},
      {"*[](x)* : __\n", std::nullopt},  // an empty name: "__" opens an underline
      {"1.5", std::nullopt},
      {"*open", std::nullopt},
      {"**>never closed\n>quote", std::nullopt},
      {"[link](a)b)", std::nullopt},
      {"`a\\b`", "ab"},
      {"x|y", std::nullopt},
      {"\xC3", std::nullopt},
      // Pre blocks: tables are written in them, where only "`" and "\\" need escaping.
      {"*Top*\n```\nJKH 19.50 +0.25 (+1.30%)\n```\n_1 Jan_",
       "Top\n\nJKH 19.50 +0.25 (+1.30%)\n\n1 Jan"},
      {"```\na\\`b \\\\ c\n```", "\na`b \\ c\n"},
      {"```\na`b\n```", std::nullopt},
      {"```\nnever closed", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.source);
    const auto parsed = parse_markdown_v2(row.source);
    EXPECT_EQ(parsed.error.has_value(), !row.shown.has_value()) << parsed.error.value_or("");
    if (row.shown) {
      EXPECT_EQ(parsed.shown, *row.shown);
    }
  }
  // Characters beyond U+FFFF count twice, as Telegram counts them.
  EXPECT_EQ(parse_markdown_v2("\xF0\x9F\x98\x80\\!\\!").length, 4u);
}

}  // namespace
}  // namespace tolvane::test
