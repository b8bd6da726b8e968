// Runs a program to completion with a chosen environment and working directory, capturing
// what it writes, for the exact-output tests of the executables.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::test {

struct Outcome {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

struct Launch {
  std::vector<std::string> args;           // without the program itself
  std::vector<std::string> environment;    // "NAME=VALUE"; nothing else is inherited
  std::filesystem::path cwd;               // empty: the test's own
  std::optional<std::string> stdout_file;  // standard output goes there instead of `out`
};

// Starts `program` (argv[0] is `program`), waits for it and returns its outcome.
Outcome run_program(const std::string& program, const Launch& launch);

}  // namespace tolvane::test
