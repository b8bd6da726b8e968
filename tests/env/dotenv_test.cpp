/*
 * Tests the dotenv reader in three parts. parse turns text into Variables and keeps the pairs read
 * before the first malformed line. find walks upward from a directory to the nearest .env that is
 * a regular file. load applies that file to the process environment without replacing any variable
 * already set.
 */
#include "env/dotenv.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace tolvane::env {
namespace {

using test::EnvGuard;
using test::TempDir;

// An inline # starts a comment only after whitespace: "a#b" keeps the #. Single quotes keep their
// content literally. Double quotes turn \n, \", \\, \$ and \t into characters. CRLF line ends are
// accepted, and a key may contain lower case, dots and digits. A line "export=1" sets a variable
// named export.
TEST(DotenvParse, ReadsTheCommonSyntax) {
  struct Case {
    const char* text;
    Variables expected;
  } cases[] = {
      {"", {}},
      {"A=1\nB=two\n", {{"A", "1"}, {"B", "two"}}},
      {"# comment\n\n   \nA=1\n  # indented comment\n", {{"A", "1"}}},
      {"export A=1\nexport\tB=2", {{"A", "1"}, {"B", "2"}}},
      {"A = spaced \t\n", {{"A", "spaced"}}},
      {"A=\nB=", {{"A", ""}, {"B", ""}}},
      {"A=a b c # trailing comment", {{"A", "a b c"}}},
      {"A=a#b", {{"A", "a#b"}}},
      {"A='single $X \\n # kept'  # comment", {{"A", "single $X \\n # kept"}}},
      {R"(A="line\nnext \"q\" \\ \$ \t" # comment)", {{"A", "line\nnext \"q\" \\ $ \t"}}},
      {"A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"TOLVANE_DB_PATH=/x\nlower.case_9=ok", {{"TOLVANE_DB_PATH", "/x"}, {"lower.case_9", "ok"}}},
      {"A=it's", {{"A", "it's"}}},
      {"export=1", {{"export", "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse(c.text), c.expected);
  }
}

// Besides text with no =, a line breaks the parse when it has an empty key or one starting with a
// digit. So do an unclosed quote, text after a closing quote, the unknown escape \q, and export
// with no assignment.
TEST(DotenvParse, StopsAtTheFirstMalformedLine) {
  struct Case {
    const char* text;
    Variables expected;
  } cases[] = {
      {"A=1\nnot a line\nB=2", {{"A", "1"}}}, {"A=1\nB\nC=3", {{"A", "1"}}},
      {"A=1\n=2\nC=3", {{"A", "1"}}},         {"A=1\n9X=2\nC=3", {{"A", "1"}}},
      {"A=1\nB='open\nC=3", {{"A", "1"}}},    {"A=1\nB=\"open\nC=3", {{"A", "1"}}},
      {"A=1\nB='x' junk\nC=3", {{"A", "1"}}}, {"A=1\nB=\"\\q\"\nC=3", {{"A", "1"}}},
      {"A=1\nexport B\nC=3", {{"A", "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse(c.text), c.expected);
  }
}

// From a/b/c, find skips the directory a/b/.env and stops at a/.env before reaching the outer
// file.
TEST(DotenvFind, TakesTheNearestRegularFile) {
  TempDir dir;
  const auto deep = dir.path() / "a" / "b" / "c";
  std::filesystem::create_directories(deep);
  std::ofstream(dir.path() / "a" / ".env") << "X=1\n";
  std::ofstream(dir.path() / ".env") << "X=2\n";
  // A directory named .env is not the file.
  std::filesystem::create_directory(dir.path() / "a" / "b" / ".env");

  EXPECT_EQ(find(deep), dir.path() / "a" / ".env");
  EXPECT_EQ(find(dir.path()), dir.path() / ".env");
}

// load searches up from work and finds the .env in its parent. A variable already set keeps its
// value, the first of two definitions wins, and nothing after the broken line is applied.
TEST(DotenvLoad, AddsOnlyVariablesThatAreNotSet) {
  EnvGuard env;
  env.set("TOLVANE_TEST_SET", "real");
  env.unset("TOLVANE_TEST_NEW");
  env.unset("TOLVANE_TEST_TWICE");
  env.unset("TOLVANE_TEST_AFTER");
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "work");
  std::ofstream(dir.path() / ".env") << "TOLVANE_TEST_SET=file\n"
                                        "TOLVANE_TEST_NEW=added\n"
                                        "TOLVANE_TEST_TWICE=first\n"
                                        "TOLVANE_TEST_TWICE=second\n"
                                        "broken line\n"
                                        "TOLVANE_TEST_AFTER=never\n";
  load(dir.path() / "work");
  EXPECT_STREQ(::getenv("TOLVANE_TEST_SET"), "real");
  EXPECT_STREQ(::getenv("TOLVANE_TEST_NEW"), "added");
  EXPECT_STREQ(::getenv("TOLVANE_TEST_TWICE"), "first");
  EXPECT_EQ(::getenv("TOLVANE_TEST_AFTER"), nullptr);
}

}  // namespace
}  // namespace tolvane::env
