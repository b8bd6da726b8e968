// Child processes for tests that drive the built executables.
#include "support/program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tolvane::test {
namespace {

// A name holding a "/" is used exactly as given, unchecked; otherwise the three directories are
// tried in this order and the first candidate that access() reports executable wins. The lookup
// runs before fork, so an unknown name throws in the test process.
std::string find_executable(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  for (const char* directory : {"/usr/local/bin", "/usr/bin", "/bin"}) {
    std::string candidate = std::string(directory) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  throw std::runtime_error("run_program: " + name + " not found");
}

// Builds the null-terminated pointer array execve expects; the pointers point into `texts`, so the
// vector must outlive the exec and stay unmodified. Building it before fork keeps allocation out
// of the child.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (const auto& text : texts) out.push_back(const_cast<char*>(text.c_str()));
  out.push_back(nullptr);
  return out;
}

// Reads both pipes until both are closed, so neither child stream can fill up and block.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  // An entry whose fd is set to -1 is skipped by poll, so a closed stream stops being watched
  // while the other is still read.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("run_program: poll: ") + std::strerror(errno));
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // End of file or a read error both retire the stream; only EINTR leaves it open for
        // another read.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

ProgramRun run_program(const std::vector<std::string>& argv,
                       const std::vector<std::string>& environment,
                       const std::filesystem::path& directory) {
  if (argv.empty()) throw std::runtime_error("run_program: no program");
  const std::string program = find_executable(argv.front());
  auto args = pointers(argv);
  auto env = pointers(environment);
  const std::string dir = directory.string();

  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps these pipe ends out of the exec'd program and any other child; dup2 onto 1 and
  // 2 clears the flag on those copies, so the child keeps only its own standard streams.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("run_program: pipe failed");
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    throw std::runtime_error("run_program: pipe failed");
  }

  // In the child, any setup failure exits with 127, which the caller cannot tell apart from the
  // program itself returning 127; an empty `directory` makes chdir fail this way.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec: the test process has other threads.
    const int null = ::open("/dev/null", O_RDONLY);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(out_pipe[1], 1) < 0 ||
        ::dup2(err_pipe[1], 2) < 0 || ::chdir(dir.c_str()) != 0) {
      ::_exit(127);
    }
    ::execve(program.c_str(), args.data(), env.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (pid < 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    throw std::runtime_error("run_program: fork failed");
  }

  ProgramRun run;
  // Draining before waitpid matters: a child blocked on a full pipe would never exit while the
  // parent waited for it.
  drain(out_pipe[0], err_pipe[0], run.out, run.err);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("run_program: waitpid failed");
  }
  // For example, a child ended by signal 9 gives 128 + 9 = 137.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace tolvane::test
