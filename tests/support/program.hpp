// Runs an executable as a child process and collects what it wrote and how it ended.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tolvane::test {

struct ProgramRun {
  int status = -1;  // exit status; 128 + the signal number when a signal ended it
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `argv` (argv[0] is looked up in "/usr/local/bin:/usr/bin:/bin" unless it holds a "/")
// in `directory` with exactly the variables of `environment` ("NAME=value") and standard input
// from /dev/null, and waits for it to end. Throws std::runtime_error when it cannot be started.
ProgramRun run_program(const std::vector<std::string>& argv,
                       const std::vector<std::string>& environment,
                       const std::filesystem::path& directory);

}  // namespace tolvane::test
