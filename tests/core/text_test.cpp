// The shared text chores: each encoder's kept and escaped bytes, letter case, and the forms a
// secret may take in a text that must not show it.
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tolvane::core {
namespace {

using namespace std::string_view_literals;

TEST(Text, Encoders) {
  const struct {
    std::string_view text;
    std::string percent;
    std::string form;
    std::string path;
  } cases[] = {
      {"", "", "", ""},
      {"AZaz09-._~", "AZaz09-._~", "AZaz09-._%7E", "AZaz09-._~"},
      {"1:ab/c?d%e", "1%3Aab%2Fc%3Fd%25e", "1%3Aab%2Fc%3Fd%25e", "1:ab/c%3Fd%25e"},
      {"a b*c", "a%20b%2Ac", "a+b*c", "a%20b*c"},
      {"BRAC.N0000", "BRAC.N0000", "BRAC.N0000", "BRAC.N0000"},
      {"x)\\y", "x%29%5Cy", "x%29%5Cy", "x)%5Cy"},
      {"caf\xC3\xA9", "caf%C3%A9", "caf%C3%A9", "caf%C3%A9"},
      {"\0\xFF"sv, "%00%FF", "%00%FF", "%00%FF"},
      // A path keeps what is encoded already, and only a well-formed escape.
      {"a%20b%2x%", "a%2520b%252x%25", "a%2520b%252x%25", "a%20b%252x%25"},
      {"upload_report_file/R 1.pdf", "upload_report_file%2FR%201.pdf",
       "upload_report_file%2FR+1.pdf", "upload_report_file/R%201.pdf"},
      {"!$&'()*+,;=:@", "%21%24%26%27%28%29%2A%2B%2C%3B%3D%3A%40",
       "%21%24%26%27%28%29*%2B%2C%3B%3D%3A%40", "!$&'()*+,;=:@"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(percent_encode(c.text), c.percent);
    EXPECT_EQ(form_encode(c.text), c.form);
    EXPECT_EQ(percent_encode_path(c.text), c.path);
  }
}

TEST(Text, LetterCase) {
  const struct {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"Content-Type", "content-type", true},
      {"APPLICATION/JSON", "application/json", true},
      {"Jan", "JAN", true},
      {"abc", "abd", false},
      {"abc", "ab", false},
      {"[", "{", false},                // 0x5B and 0x7B differ by the case bit but are not letters
      {"\xC3\x89", "\xC3\xA9", false},  // only ASCII letters fold
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " ~ " + std::string(c.b));
    EXPECT_EQ(iequals(c.a, c.b), c.equal);
  }
  EXPECT_EQ(to_lower("UTF-8 Ab\xC3\x89"), "utf-8 ab\xC3\x89");
  EXPECT_EQ(to_upper("jkh.n0000 [x] \xC3\xA9"), "JKH.N0000 [X] \xC3\xA9");
  EXPECT_TRUE(istarts_with("JKH.N0000", "jkh."));
  EXPECT_FALSE(istarts_with("JKH", "jkh."));
  EXPECT_TRUE(icontains("John Keells Holdings", "KEELLS"));
  EXPECT_TRUE(icontains("Bank", ""));
  EXPECT_FALSE(icontains("Bank", "banks"));
  EXPECT_FALSE(icontains("[bank]", "{BANK}"));
}

TEST(Text, RedactsEveryFormOfASecret) {
  const std::vector<Secret> secrets{{"123:Ab/c?d%e f", "[T]"}, {"s3cr-et", "[S]"}};
  const struct {
    std::string_view text;
    std::string_view shown;
  } cases[] = {
      {"nothing secret", "nothing secret"},
      {"/bot123:Ab/c?d%e f/sendMessage", "/bot[T]/sendMessage"},
      {"123%3AAb%2Fc%3Fd%25e%20f", "[T]"},    // percent-encoded, upper-case hex
      {"123%3aAb%2fc%3fd%25e%20f", "[T]"},    // lower-case hex
      {"123%3AAb/c?d%e+f", "[T]"},            // partly encoded, blank as form "+"
      {"123:ab/C?D%E F", "[T]"},              // letters in another case
      {"%31%32%33%3A%41%62/c?d%e f", "[T]"},  // even unreserved bytes encoded
      {"a s3cr-et b S3CR%2Det, s3cr-et", "a [S] b [S], [S]"},
      {"123:Ab/c?d%e fs3cr-et123:Ab/c?d%e f", "[T][S][T]"},
      {"123:Ab/c?d%e", "123:Ab/c?d%e"},  // a part of a secret is not the secret
      {"%", "%"},
      {"%3", "%3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(redact(c.text, secrets), c.shown);
  }
}

TEST(Text, RedactsNothingForAnEmptySecretAndNeverRereadsAReplacement) {
  const std::vector<Secret> empty{{"", "[E]"}};
  EXPECT_EQ(redact("abc", empty), "abc");
  // "t" also stands in the first replacement; it is not masked again.
  const std::vector<Secret> overlapping{{"bot", "[bot token]"}, {"t", "[x]"}};
  EXPECT_EQ(redact("bot t", overlapping), "[bot token] [x]");
}

}  // namespace
}  // namespace tolvane::core
