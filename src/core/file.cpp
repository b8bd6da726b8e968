// The whole-file reader: opened close-on-exec so the descriptor never leaks into a child
// process, read in large blocks, closed on every way out.
#include "core/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/unique_fd.hpp"

namespace tolvane::core {

namespace {

Diagnostic read_failed(int error) {
  // The category's text is strerror's, obtained thread-safely.
  return Diagnostic::make("core::read_file", std::generic_category().message(error));
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return read_failed(errno);
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n == 0) return content;
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_failed(errno);
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace tolvane::core
