// Whole-line writes under one lock, and the journal's priority prefixes.
#include "core/reporter.hpp"

#include <sys/stat.h>

#include <charconv>
#include <ostream>
#include <string>

namespace tolvane::core {

// The stream is held by reference, so it must outlive this reporter, and every write from every
// thread goes through this one stream under `mutex_`.
Reporter::Reporter(std::ostream& out, RenderStyle style, bool journal)
    : out_(out), style_(style), journal_(journal) {}

void Reporter::line(std::string_view text, Priority priority) {
  // The text is copied so a line feed can be added, which gives write() the terminated text its
  // journal prefixing expects.
  std::string whole(text);
  whole += '\n';
  write(whole, priority);
}

void Reporter::lines(std::span<const std::string> texts, Priority priority) {
  // An empty span writes nothing at all, not even a lone prefix.
  if (texts.empty()) return;
  std::string whole;
  // All lines are joined into one string first, so one lock and one flush cover the whole batch
  // and another thread's output cannot land between them.
  for (const auto& text : texts) {
    whole += text;
    whole += '\n';
  }
  write(whole, priority);
}

void Reporter::report(const Diagnostic& diagnostic, Priority priority) {
  // The rendered text goes to write() as it is; no line feed is added here.
  write(render(diagnostic, style_), priority);
}

// `text` ends with a line feed. The journal reads a prefix per line, so each gets one.
void Reporter::write(std::string_view text, Priority priority) {
  std::string prefixed;
  if (journal_) {
    const std::string prefix = "<" + std::to_string(static_cast<int>(priority)) + ">";
    // Each piece up to and including its line feed gets the prefix: "a\nb\n" at Warning becomes
    // "<4>a\n<4>b\n", a trailing "c" without a line feed becomes "<4>c", and an empty text yields
    // nothing.
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\n', start);
      const std::size_t stop = end == std::string_view::npos ? text.size() : end + 1;
      prefixed += prefix;
      prefixed += text.substr(start, stop - start);
      start = stop;
    }
    text = prefixed;
  }
  // The lock covers only the stream write and flush; prefixing happens before it, so threads do
  // not wait on each other's string building.
  const std::lock_guard lock(mutex_);
  out_ << text << std::flush;
}

bool is_journal_stream(std::string_view journal_stream, int fd) {
  const auto colon = journal_stream.find(':');
  if (colon == std::string_view::npos) return false;
  // Accepts only a non-empty run of decimal digits that fits: a sign, a space, trailing bytes or
  // an overflow all fail.
  const auto number = [](std::string_view digits, unsigned long long& value) {
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return ec == std::errc() && end == digits.data() + digits.size() && !digits.empty();
  };
  unsigned long long device = 0;
  unsigned long long inode = 0;
  // Split at the first colon only, so "64769:131" gives device 64769 and inode 131, while "1:2:3"
  // fails because "2:3" is not all digits.
  if (!number(journal_stream.substr(0, colon), device) ||
      !number(journal_stream.substr(colon + 1), inode))
    return false;
  struct stat status {};
  // A descriptor fstat cannot inspect, such as a closed one, is never the journal stream.
  if (::fstat(fd, &status) != 0) return false;
  return static_cast<unsigned long long>(status.st_dev) == device &&
         static_cast<unsigned long long>(status.st_ino) == inode;
}

}  // namespace tolvane::core
