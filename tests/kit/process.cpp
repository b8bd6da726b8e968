// posix_spawn with the output streams in anonymous memory files, which never fill up the
// way a pipe does and can be read while the program still runs.
#include "kit/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace tolvane::test {
namespace {

using namespace std::chrono_literals;

// Close-on-exec keeps the file itself out of spawned programs; the dup2 into descriptor 1 or 2
// gives the child a copy without the flag.
int memory_file(const char* name) {
  const int fd = ::memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::string("memfd_create: ") + std::strerror(errno));
  return fd;
}

// pread always starts from offset 0 and leaves the file offset the child writes through untouched,
// so each call returns everything written so far, even while the child runs.
std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    // 0 marks the end of what has been written; any error returns what was read up to it.
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

// A program ended by signal 9 gives 128 + 9 = 137.
int decoded(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

// argv and envp point into `program` and `launch`, which outlive the spawn call here.
Process::Process(const std::string& program, const Launch& launch, const std::map<int, int>& pass)
    : out_(memory_file("stdout")), err_(memory_file("stderr")) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : launch.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : launch.environment) envp.push_back(const_cast<char*>(e.c_str()));
  // The environment is exactly `launch.environment`; an empty one gives the program none at all.
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the child in the order they are added.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (launch.stdout_file)
    posix_spawn_file_actions_addopen(&actions, 1, launch.stdout_file->c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  else
    posix_spawn_file_actions_adddup2(&actions, out_, 1);
  posix_spawn_file_actions_adddup2(&actions, err_, 2);
  int first_unused = 3;
  // With `pass` = {7: ours}, `first_unused` becomes 8: 3 to 6 are closed one by one below, and 8
  // and up by closefrom.
  for (const auto& [target, fd] : pass) {
    posix_spawn_file_actions_adddup2(&actions, fd, target);
    first_unused = std::max(first_unused, target + 1);
  }
  // Nothing else of ours (or of whoever started the tests) reaches the program: not below
  // the highest passed number either. Closing a number that is not open is no error here.
  for (int fd = 3; fd < first_unused; ++fd)
    if (!pass.contains(fd)) posix_spawn_file_actions_addclose(&actions, fd);
  posix_spawn_file_actions_addclosefrom_np(&actions, first_unused);
  if (!launch.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, launch.cwd.c_str());
  const int error =
      ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error rather than setting errno. The files are closed here because a
  // constructor that throws never reaches the destructor.
  if (error != 0) {
    ::close(out_);
    ::close(err_);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
  }
}

// An empty `status_` means the child was never reaped; the kill and the blocking wait reap it so
// it does not stay a zombie.
Process::~Process() {
  if (!status_) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  ::close(out_);
  ::close(err_);
}

std::string Process::out() const {
  return read_all(out_);
}

std::string Process::err() const {
  return read_all(err_);
}

// With WNOHANG, waitpid returns 0 while the child runs. The status is kept once reaped, because a
// pid can be waited for only once.
bool Process::running() {
  if (status_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
  return !status_;
}

int Process::wait() {
  while (!status_) {
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_)
      status_ = status;
    else if (errno != EINTR)
      throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
  }
  return decoded(*status_);
}

std::optional<int> Process::exit_status() {
  // 1000 polls of 10 ms make the ten seconds.
  for (int i = 0; i < 1000 && running(); ++i) std::this_thread::sleep_for(10ms);
  if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
  return WEXITSTATUS(*status_);
}

// Rereads the whole output on each poll. Gives an empty string when ten seconds pass, or when the
// program has ended without a full line in the last read.
std::string Process::first_line() {
  for (int i = 0; i < 1000; ++i) {
    const std::string text = out();
    if (const auto end = text.find('\n'); end != std::string::npos) return text.substr(0, end);
    if (!running()) break;
    std::this_thread::sleep_for(10ms);
  }
  return "";
}

// No descriptors are passed, so only 0, 1 and 2 reach the program; the streams are read after the
// wait, so they are complete.
Outcome run_program(const std::string& program, const Launch& launch) {
  Process process(program, launch);
  Outcome outcome;
  outcome.status = process.wait();
  outcome.out = process.out();
  outcome.err = process.err();
  return outcome;
}

}  // namespace tolvane::test
