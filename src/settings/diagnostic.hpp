// The system's one error type, and how it is shown to an operator.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// A failure: the underlying error's text, the failing operation's code, an optional help
// text, and at most one context sentence saying what the program was doing.
struct Diagnostic {
  std::string message;
  std::string code;
  std::optional<std::string> help;
  std::optional<std::string> context;

  // Builds a diagnostic from an underlying error's text.
  static Diagnostic make(std::string_view code, std::string_view message,
                         std::optional<std::string_view> help = std::nullopt);

  // Puts a context sentence around this diagnostic; the old message becomes the cause.
  Diagnostic wrap(std::string_view context_sentence) &&;

  // The top message alone: the context sentence of a wrapped diagnostic, else its message.
  const std::string& short_form() const { return context ? *context : message; }
};

struct RenderStyle {
  bool narrated = false;  // NO_GRAPHICS form
  bool unicode = false;
  bool colour = false;
  int width = 80;  // terminal columns
};

// The style for reports written to standard error: terminal detection, NO_GRAPHICS,
// NO_COLOR / CLICOLOR / CLICOLOR_FORCE / FORCE_COLOR, the locale and the terminal width.
RenderStyle stderr_style();

// The report of a diagnostic; every line ends with a line feed.
std::string render(const Diagnostic& diagnostic, const RenderStyle& style);

// Writes the report to standard error (used where the system reports and carries on).
void report(const Diagnostic& diagnostic);

// Writes "Error: ", the report and one line feed to standard error (how programs end).
void report_fatal(const Diagnostic& diagnostic);

}  // namespace tolvane
