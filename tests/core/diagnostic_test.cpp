/*
 * Pins down the exact text that render produces for a Diagnostic in each RenderStyle: the ASCII
 * box form, line wrapping at a narrower width, the Unicode-and-colour form and the narrated form.
 * It also checks how terminal::stderr_style picks a style from NO_GRAPHICS and from whether stderr
 * is a terminal. Each case builds a diagnostic with Diagnostic::make, optionally wraps it in a
 * context with wrap, and compares the whole rendered string. Any change to spacing, signs or line
 * order therefore shows up here.
 */
#include "core/diagnostic.hpp"
#include "terminal/terminal.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace tolvane {
namespace {

// A default-constructed style: ASCII signs, no colour, not narrated, and wide enough that none of
// the short messages below wrap.
const RenderStyle ascii{};

// Shared by two tests: a cause whose help text holds a line break, wrapped in a context, so both
// the box form and the narrated form can be checked on a two-line help.
Diagnostic settings_decode() {
  return Diagnostic::make("settings::decode", "missing field \"path\" at line 1 column 10",
                          "Make sure configuration file content is in valid JSON format.\n"
                          "Optionally, you can remove the configuration file and let file with "
                          "default configuration to be created.")
      .wrap("Decode loaded configuration");
}

// With a context, the context takes the 'x' line and the original message moves to the '`->' cause
// line below it; the help follows on one line, two blanks in.
TEST(Diagnostic, RendersCodeContextCauseAndHelpInAscii) {
  Diagnostic d =
      Diagnostic::make(
          "settings::load", "No such file",
          "Make sure configuration file exists and readable by the user tolvane running as.")
          .wrap("Loading configuration");
  EXPECT_EQ(
      render(d, ascii),
      "settings::load\n\n"
      "  x Loading configuration\n"
      "  `-> No such file\n"
      "  help: Make sure configuration file exists and readable by the user tolvane running as.\n");
}

// Without wrap, the message itself sits on the 'x' line and no cause line appears; short_form
// gives just the message, without code or help.
TEST(Diagnostic, WithoutContextHasNoCauseLine) {
  Diagnostic d = Diagnostic::make("market::get_closed_dates", "database is locked");
  EXPECT_EQ(render(d, ascii), "market::get_closed_dates\n\n  x database is locked\n");
  EXPECT_EQ(d.short_form(), "database is locked");
}

// The help's embedded line break continues eight columns in, under the text after '  help: ' (two
// blanks plus six characters); find checks only this stretch, and a failure prints the whole
// output.
TEST(Diagnostic, HelpLinesAfterTheFirstAreIndentedByEightBlanks) {
  std::string out = render(settings_decode(), ascii);
  EXPECT_NE(out.find("\n  help: Make sure configuration file content is in valid JSON format.\n"
                     "        Optionally, you can remove"),
            std::string::npos)
      << out;
}

// At width 30 the context breaks after 'five': '  x one two three four five' is 27 columns and
// adding ' six' would make 31, so the rest goes on a line led by '  | '. The cause wraps the same
// way: '  `-> alpha beta gamma delta' is 28 columns, and its continuation sits six blanks in,
// under the text.
TEST(Diagnostic, WrapsLongTextAtTheWidthWithContinuationSigns) {
  RenderStyle narrow = ascii;
  narrow.width = 30;
  Diagnostic d = Diagnostic::make("c", "alpha beta gamma delta epsilon zeta eta theta")
                     .wrap("one two three four five six seven eight");
  EXPECT_EQ(render(d, narrow),
            "c\n\n"
            "  x one two three four five\n"
            "  | six seven eight\n"
            "  `-> alpha beta gamma delta\n"
            "      epsilon zeta eta theta\n");
}

// Colour puts only the code and the cross in red escape sequences, and the cause line stays
// uncoloured; the Unicode form swaps the ASCII cross and arrow for their Unicode counterparts.
TEST(Diagnostic, UnicodeAndColour) {
  RenderStyle fancy{.narrated = false, .unicode = true, .colour = true, .width = 80};
  Diagnostic d = Diagnostic::make("db::connect", "unable to open database file")
                     .wrap("Connecting to database /x");
  EXPECT_EQ(render(d, fancy),
            "\x1b[31mdb::connect\x1b[0m\n\n"
            "  \x1b[31m\u00d7\x1b[0m Connecting to database /x\n"
            "  \u2570\u2500\u25b6 unable to open database file\n");
}

// The narrated form puts the context first, then the severity and each cause four blanks in, then
// help and code as prefixed lines; the second line of the help is not indented.
TEST(Diagnostic, NarratedForm) {
  RenderStyle narrated{.narrated = true};
  EXPECT_EQ(render(settings_decode(), narrated),
            "Decode loaded configuration\n"
            "    Diagnostic severity: error\n"
            "    Caused by: missing field \"path\" at line 1 column 10\n"
            "diagnostic help: Make sure configuration file content is in valid JSON format.\n"
            "Optionally, you can remove the configuration file and let file with default "
            "configuration to be created.\n"
            "diagnostic code: settings::decode\n");
  // A message holding a line break becomes one 'Caused by' line per part, and a diagnostic made
  // without help gets no help line at all.
  const auto chain = Diagnostic::make("command::get-daily-price",
                                      "Telegram API call failed.\nForbidden: bot was blocked")
                         .wrap("Attempt to send stock price lists to subscriber 7.");
  EXPECT_EQ(render(chain, narrated),
            "Attempt to send stock price lists to subscriber 7.\n"
            "    Diagnostic severity: error\n"
            "    Caused by: Telegram API call failed.\n"
            "    Caused by: Forbidden: bot was blocked\n"
            "diagnostic code: command::get-daily-price\n");
}

// NO_GRAPHICS set to 1 turns the narrated form on and 0 leaves it off; the variable is removed
// before the last checks so later tests do not see it.
TEST(Diagnostic, StyleFollowsNoGraphicsAndNoTerminal) {
  ::setenv("NO_GRAPHICS", "1", 1);
  EXPECT_TRUE(terminal::stderr_style().narrated);
  ::setenv("NO_GRAPHICS", "0", 1);
  RenderStyle style = terminal::stderr_style();
  ::unsetenv("NO_GRAPHICS");
  EXPECT_FALSE(style.narrated);
  // Colour, Unicode and width 80 are asserted only when descriptor 2 is not a terminal, since a
  // terminal may get a different style.
  if (!::isatty(2)) {
    EXPECT_FALSE(style.colour);
    EXPECT_FALSE(style.unicode);
    EXPECT_EQ(style.width, 80);
  }
}

}  // namespace
}  // namespace tolvane
