// The whole-file reader and the owned descriptor, on real files.
#include "core/file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "core/unique_fd.hpp"
#include "support/temp_dir.hpp"

namespace tolvane::core {
namespace {

// Binary mode lets NUL and line-feed bytes reach the file unchanged; the temporary stream flushes
// and closes when the statement ends.
void write(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// F_GETFD fails with -1 once the number is closed, so this tells whether a UniqueFd has closed its
// descriptor.
bool is_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

TEST(ReadFile, ReturnsEveryByte) {
  test::TempDir dir;
  std::string big(200'000, '\0');  // several reads, NUL bytes included
  // Multiplying by 7, which shares no factor with 256, cycles the bytes through every char value,
  // so a read that drops or reorders bytes fails the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  const struct {
    const char* name;
    std::string content;
  } cases[] = {{"empty", ""}, {"small", "a=1\n"}, {"big", big}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(dir.file(c.name), c.content);
    auto read = read_file(dir.file(c.name));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, c.content);
  }
}

// For both a missing path and a directory, the code names the reader and the message is the
// system's own error text.
TEST(ReadFile, FailuresCarryTheSystemsText) {
  test::TempDir dir;
  const struct {
    const char* name;
    std::string path;
    const char* message;
  } cases[] = {
      {"missing", dir.file("absent"), "No such file or directory"},
      {"directory", dir.path().string(), "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_file(c.path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, "core::read_file");
    EXPECT_EQ(read.error().message, c.message);
  }
}

// Each ownership step is checked: reset closes the old descriptor, release hands back the number
// without closing it, and leaving the scope closes what b still owns.
TEST(UniqueFd, ClosesWhatItOwnsOnceAndNothingItGaveAway) {
  int first = -1;
  int second = -1;
  int kept = -1;
  {
    UniqueFd a(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    first = a.get();
    ASSERT_TRUE(a);
    UniqueFd b(std::move(a));  // ownership moves; the moved-from one owns nothing
    // NOLINTNEXTLINE(bugprone-use-after-move): the moved-from state is what is checked
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), first);
    b.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    second = b.get();
    // This runs before c opens another descriptor, which could otherwise get first's freed number
    // back and make it look open.
    EXPECT_FALSE(is_open(first));
    UniqueFd c(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    kept = c.release();
    EXPECT_FALSE(c);
  }
  // second is closed only if b's destructor closed it; kept is still open after c is destroyed, so
  // it is closed by hand.
  EXPECT_FALSE(is_open(second));
  EXPECT_TRUE(is_open(kept));
  ::close(kept);
}

}  // namespace
}  // namespace tolvane::core
