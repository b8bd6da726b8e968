// The one place carry-on reports go: whole lines or whole rendered diagnostics, never
// interleaved across threads, with sd-daemon priority prefixes when standard error is the
// journal. Made by the mains and passed in; library code never writes a raw stream.
#pragma once

#include <iosfwd>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "core/diagnostic.hpp"

namespace tolvane::core {

// syslog priorities, as sd-daemon(3) reads them from a line's "<N>" prefix.
enum class Priority { Error = 3, Warning = 4, Info = 6 };

class Reporter {
 public:
  // `journal`: prefix every line with its priority (see is_journal_stream).
  explicit Reporter(std::ostream& out, RenderStyle style = {}, bool journal = false);
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  // One line (a line feed is added; one inside `text` starts another prefixed line).
  void line(std::string_view text, Priority priority = Priority::Info);
  // Several lines in one write, as line() writes each.
  void lines(std::span<const std::string> texts, Priority priority = Priority::Info);
  // The diagnostic rendered in this reporter's style.
  void report(const Diagnostic& diagnostic, Priority priority = Priority::Error);

  const RenderStyle& style() const { return style_; }

 private:
  void write(std::string_view text, Priority priority);

  std::ostream& out_;
  RenderStyle style_;
  bool journal_;
  std::mutex mutex_;
};

// Whether descriptor `fd` is the stream the journal handed over: `journal_stream` is the
// value of JOURNAL_STREAM ("device:inode"), compared with the descriptor's own.
bool is_journal_stream(std::string_view journal_stream, int fd);

}  // namespace tolvane::core

namespace tolvane {
using core::Priority;
using core::Reporter;
}  // namespace tolvane
