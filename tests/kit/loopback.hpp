// Loopback sockets for stand-ins, tests and benchmarks: a bound or listening TCP socket on
// 127.0.0.1 at a port the system picks, a connected client socket, and ports that are free
// or refuse connections. Descriptors returned are the caller's to close; failures throw.
#pragma once

#include <string>
#include <thread>

namespace tolvane::test {

// A TCP socket bound to 127.0.0.1 at a port the system picks, not yet listening.
int bound_loopback_socket();
// The same, listening with room for `backlog` pending connections.
int listening_loopback_socket(int backlog = 128);
// The local port of a bound IPv4 socket.
int local_port(int fd);
// A blocking TCP connection to 127.0.0.1:`port`, with Nagle's delay off.
int connect_loopback(int port);

// A loopback port that was free a moment ago, for a server under test to bind; nothing else
// on this machine takes ephemeral ports for listening in the meantime.
int free_port();
// A loopback port with nothing listening on it, so connecting is refused. It stays bound for
// the life of the process, so nothing else can take it.
int refused_port();

// Accepts connections on loopback and resets each at once without a reply.
class ClosingServer {
 public:
  ClosingServer();
  ~ClosingServer();
  ClosingServer(const ClosingServer&) = delete;
  ClosingServer& operator=(const ClosingServer&) = delete;

  // "http://127.0.0.1:PORT"
  std::string base() const;

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace tolvane::test
