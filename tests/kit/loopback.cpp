// Loopback sockets over the plain BSD socket calls.
#include "kit/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace tolvane::test {
namespace {

[[noreturn]] void fail(const char* call) {
  throw std::runtime_error(std::string("loopback: ") + call + ": " + std::strerror(errno));
}

sockaddr_in loopback_address(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

}  // namespace

int bound_loopback_socket() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket");
  const sockaddr_in address = loopback_address(0);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    fail("bind");
  }
  return fd;
}

int listening_loopback_socket(int backlog) {
  const int fd = bound_loopback_socket();
  if (::listen(fd, backlog) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    fail("listen");
  }
  return fd;
}

int local_port(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) fail("getsockname");
  return ntohs(address.sin_port);
}

int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket");
  const sockaddr_in address = loopback_address(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    fail("connect");
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

int free_port() {
  const int fd = bound_loopback_socket();
  const int port = local_port(fd);
  ::close(fd);
  return port;
}

int refused_port() {
  // Bound without listening: the port is ours, so nothing else takes it while we hold it,
  // and a connection to a bound but not listening TCP socket is refused.
  static const int port = local_port(bound_loopback_socket());
  return port;
}

ClosingServer::ClosingServer() : fd_(listening_loopback_socket(16)), port_(local_port(fd_)) {
  thread_ = std::thread([fd = fd_] {
    for (;;) {
      const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;  // the listener was shut down
      // Abort instead of closing gracefully, so the client sees a reset, not a clean end.
      const linger abort{1, 0};
      ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      ::close(connection);
    }
  });
}

ClosingServer::~ClosingServer() {
  ::shutdown(fd_, SHUT_RDWR);
  thread_.join();
  ::close(fd_);
}

std::string ClosingServer::base() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

}  // namespace tolvane::test
