// The launcher: exact output of both streams, exit status or signal, environment, directory,
// and only the descriptors passed on.
#include "kit/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace tolvane::test {
namespace {

// Runs `script` with "/bin/sh -c"; any args already in `launch` are replaced.
Outcome shell(const std::string& script, Launch launch = {}) {
  launch.args = {"-c", script};
  return run_program("/bin/sh", launch);
}

TEST(RunProgram, CapturesBothStreamsAndTheStatus) {
  // A null `out` expects 200000 "x" characters, more than a pipe usually holds, so the case checks
  // that the capture never stalls a writer.
  const struct {
    const char* script;
    int status;
    const char* out;
    const char* err;
  } cases[] = {
      {"printf 'a\\nb'; printf 'oops\\n' >&2; exit 3", 3, "a\nb", "oops\n"},
      {"head -c 200000 /dev/zero | tr '\\0' x; exit 0", 0, nullptr, ""},
      {"kill -9 $$", 128 + 9, "", ""},
      {"read line; echo \"[$line]\"", 0, "[]\n", ""},  // standard input is empty
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const Outcome got = shell(c.script);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.out, c.out ? std::string(c.out) : std::string(200000, 'x'));
    EXPECT_EQ(got.err, c.err);
  }
}

TEST(RunProgram, GetsOnlyTheGivenEnvironmentDirectoryAndDescriptors) {
  TempDir dir;
  // Inherited by default; the script checks that the launcher still keeps it from the program.
  const int mine = ::open("/dev/null", O_RDONLY);  // without close-on-exec
  const int passed = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(mine, 0);
  Launch launch;
  launch.environment = {"ONLY=this"};
  launch.cwd = dir.path();
  // grep drops the variables the shell sets itself, so only the given environment should remain;
  // /dev/fd/N exists only for a descriptor open in the shell.
  const std::string script =
      "env | grep -v '^PWD=' | grep -v '^SHLVL=' | grep -v '^_='; pwd; "
      "[ -e /dev/fd/7 ] && echo 7; [ -e /dev/fd/" +
      std::to_string(mine) + " ] && echo mine; true";
  launch.args = {"-c", script};
  Process process("/bin/sh", launch, {{7, passed}});
  EXPECT_EQ(process.wait(), 0);
  // Only "7" may follow the directory: "mine" must be absent.
  EXPECT_EQ(process.out(), "ONLY=this\n" + dir.path().string() + "\n7\n");
  EXPECT_EQ(process.err(), "");
  ::close(mine);
  ::close(passed);
}

TEST(RunProgram, StandardOutputCanGoToAFile) {
  TempDir dir;
  Launch launch;
  // Standard output goes to the file instead of the memory file, so `out` stays empty.
  launch.stdout_file = dir.file("out");
  const Outcome got = shell("echo to-file", launch);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, "");
  std::ifstream file(dir.file("out"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "to-file\n");
}

TEST(Process, ReadsTheFirstLineWhileRunningAndIsKilledWhenDropped) {
  pid_t pid = 0;
  {
    // exec makes the sleep the process whose pid is kept, so the kill on destruction hits it
    // directly.
    Process process("/bin/sh", Launch{{"-c", "echo ready; exec sleep 60"}, {}, {}, {}});
    EXPECT_EQ(process.first_line(), "ready");
    EXPECT_TRUE(process.running());
    pid = process.pid();
  }
  // The destructor has killed and reaped it, so signal 0 to the pid fails.
  EXPECT_NE(::kill(pid, 0), 0);  // reaped, so no longer there
}

TEST(Process, AProgramThatCannotStartThrows) {
  EXPECT_THROW(Process("/nonexistent/program", Launch{}), std::runtime_error);
}

}  // namespace
}  // namespace tolvane::test
