// Starts a program with a chosen environment, working directory and descriptors, its
// standard output and error captured, and either waits for it (run_program) or lets it run
// beside the test (Process), for the tests and benchmarks that drive the built executables.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::test {

struct Launch {
  std::vector<std::string> args;           // without the program itself
  std::vector<std::string> environment;    // "NAME=VALUE"; nothing else is inherited
  std::filesystem::path cwd;               // empty: the caller's own
  std::optional<std::string> stdout_file;  // standard output goes there instead of out()
};

struct Outcome {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// One running program (argv[0] is `program`). Standard input is /dev/null; no descriptor of
// ours reaches it but those in `pass` (number in the program -> ours). Killed, if still
// running, when destroyed.
class Process {
 public:
  // Throws when the program cannot be started.
  Process(const std::string& program, const Launch& launch, const std::map<int, int>& pass = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // What it wrote so far.
  std::string out() const;
  std::string err() const;

  bool running();
  // Waits for it to end; its exit status, or 128 + the signal number that ended it.
  int wait();
  // The exit status, waiting up to ten seconds; none when it did not end or ended by signal.
  std::optional<int> exit_status();
  // Waits up to ten seconds for a first complete line on standard output.
  std::string first_line();

 private:
  int out_ = -1, err_ = -1;  // anonymous files holding what it writes
  pid_t pid_ = -1;
  std::optional<int> status_;  // as waitpid reports it
};

// Starts `program`, waits for it and returns its outcome.
Outcome run_program(const std::string& program, const Launch& launch);

}  // namespace tolvane::test
