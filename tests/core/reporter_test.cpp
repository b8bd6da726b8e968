// The reporter: whole lines from many threads, and the journal's prefixes only for the journal.
#include "core/reporter.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::core {
namespace {

// The journal reporter, made with the third argument true, prefixes each line with its priority in
// angle brackets: 6 for Info, 4 for Warning, and 3 on every rendered line of a reported
// diagnostic. The plain reporter writes the same text bare.
TEST(Reporter, PrefixesEveryLineWithItsPriorityOnlyForTheJournal) {
  const Diagnostic failure = Diagnostic::make("db::open", "disk full").wrap("Open the database.");
  std::ostringstream plain_out;
  Reporter plain(plain_out, RenderStyle{.narrated = true});
  plain.line("Listening", Priority::Info);
  plain.report(failure);
  std::ostringstream journal_out;
  Reporter journal(journal_out, RenderStyle{.narrated = true}, true);
  journal.line("Listening", Priority::Info);
  journal.line("Slow", Priority::Warning);
  journal.report(failure);
  const std::vector<std::string> batch{"Carried out /price for user 7",
                                       "Carried out /help for user 8"};
  journal.lines(batch);
  // An empty batch writes nothing, not even an empty prefixed line.
  journal.lines({});

  // The expected texts are built from the narrated rendering itself, so only the prefixes are
  // under test here.
  const std::string rendered = render(failure, RenderStyle{.narrated = true});
  EXPECT_EQ(plain_out.str(), "Listening\n" + rendered);
  std::string expected = "<6>Listening\n<4>Slow\n";
  std::istringstream lines(rendered);
  for (std::string line; std::getline(lines, line);) expected += "<3>" + line + "\n";
  expected += "<6>Carried out /price for user 7\n<6>Carried out /help for user 8\n";
  EXPECT_EQ(journal_out.str(), expected);
}

// Four threads each write 200 lines of 200 characters; any interleaving would yield a line that
// differs from the original, or a count other than 800.
TEST(Reporter, LinesFromManyThreadsNeverInterleave) {
  std::ostringstream out;
  Reporter reporter(out);
  const std::string line(200, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) reporter.line(line);
    });
  for (auto& thread : threads) thread.join();
  std::istringstream written(out.str());
  int count = 0;
  for (std::string got; std::getline(written, got); ++count) ASSERT_EQ(got, line);
  EXPECT_EQ(count, 800);
}

// is_journal_stream compares a 'device:inode' text with fstat of the descriptor. A different
// inode, an empty text, a text without a colon and non-numeric parts all give false.
TEST(Reporter, KnowsTheJournalStreamByDeviceAndInode) {
  char path[] = "/tmp/reporter-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  struct stat status {};
  ASSERT_EQ(::fstat(fd, &status), 0);
  const std::string same = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
  const std::string other = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino + 1);
  EXPECT_TRUE(is_journal_stream(same, fd));
  for (const std::string& value : {other, std::string(), std::string("12"), std::string("a:b")}) {
    SCOPED_TRACE(value);
    EXPECT_FALSE(is_journal_stream(value, fd));
  }
  ::close(fd);
  ::unlink(path);
}

}  // namespace
}  // namespace tolvane::core
