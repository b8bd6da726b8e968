// The system's one error type, and its rendering in a given style.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::core {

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

  // One log line: the context sentence and, after ": ", the cause, line breaks as spaces.
  std::string one_line() const;
};

struct RenderStyle {
  bool narrated = false;  // NO_GRAPHICS form
  bool unicode = false;
  bool colour = false;
  int width = 80;  // terminal columns
};

// The report of a diagnostic; every line ends with a line feed.
std::string render(const Diagnostic& diagnostic, const RenderStyle& style);

}  // namespace tolvane::core

// Every module speaks these two; naming them without the floor keeps signatures short.
namespace tolvane {
using core::Diagnostic;
using core::RenderStyle;
}  // namespace tolvane
