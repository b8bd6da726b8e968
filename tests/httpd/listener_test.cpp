// Obtaining the listening socket: socket activation and binding, on real sockets.
#include "httpd/listener/listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace tolvane::httpd::listener {
namespace {

using ::testing::MatchesRegex;

// Sets or clears the activation variables for one test and clears them afterwards.
class Activation : public ::testing::Test {
 protected:
  // Clearing before and after each test keeps activation variables from the runner's environment
  // or from an earlier test out of the results.
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    for (const char* name : {"LISTEN_FDS", "LISTEN_PID", "LISTEN_FDS_FIRST_FD"}) ::unsetenv(name);
  }
  // The last argument, 1, overwrites any value already set.
  static void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
  static bool is_set(const char* name) { return std::getenv(name) != nullptr; }
  static std::string own_pid() { return std::to_string(::getpid()); }

  // The same runtime is passed to every get call in a test. dir_ holds the socket paths and files
  // the tests create.
  Runtime runtime_{1, 1};
  test::TempDir dir_;
};

// Binds to loopback with the port left zero, so the kernel picks a free port, which local_port
// reads back. Returns -1 if bind or listen fails.
int listening_tcp_socket() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 8) != 0)
    return -1;
  return fd;
}

int listening_unix_socket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most sun_path minus one bytes, so the zero-initialized struct keeps a terminating
  // zero even for a long path.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 8) != 0)
    return -1;
  return fd;
}

// Asks the kernel which port it assigned and converts it from network byte order.
std::uint16_t local_port(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

// These two checks confirm that get set close-on-exec and non-blocking on the descriptor it takes.
bool close_on_exec(int fd) {
  return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}
bool non_blocking(int fd) {
  return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

// A TCP setting handed to get in tests where an inherited descriptor should win, so these settings
// must go unused.
const settings::ServerSettings unused_tcp = settings::Tcp{"127.0.0.1", 1};

// The expected fd is 3, or LISTEN_FDS_FIRST_FD when that is a number; "ten" falls back to 3. A
// missing LISTEN_PID is accepted, but another pid or a non-number rejects the descriptor.
// LISTEN_FDS accepts "+1" and rejects a leading blank, a non-number, 4294967296 (one past 32
// bits), zero and negatives.
TEST_F(Activation, InheritedDescriptorFollowsTheVariables) {
  const struct {
    const char* name;
    const char* fds;
    const char* pid;  // "self" for our own
    const char* first;
    std::optional<int> expected;
  } cases[] = {
      {"count without pid", "1", nullptr, nullptr, 3},
      {"own pid", "2", "self", nullptr, 3},
      {"other pid", "1", "1", nullptr, std::nullopt},
      {"pid not a number", "1", "x", nullptr, std::nullopt},
      {"first fd", "1", nullptr, "10", 10},
      {"first fd invalid", "1", nullptr, "ten", 3},
      {"zero", "0", nullptr, nullptr, std::nullopt},
      {"negative", "-1", nullptr, nullptr, std::nullopt},
      {"plus sign", "+1", nullptr, nullptr, 3},
      {"not a number", "one", nullptr, nullptr, std::nullopt},
      {"blank", " 1", nullptr, nullptr, std::nullopt},
      {"too large", "4294967296", nullptr, nullptr, std::nullopt},
      {"absent", nullptr, "self", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows share the process environment, so each row starts from no variables at all.
    clear();
    if (c.fds) set("LISTEN_FDS", c.fds);
    if (c.pid) set("LISTEN_PID", std::string(c.pid) == "self" ? own_pid() : c.pid);
    if (c.first) set("LISTEN_FDS_FIRST_FD", c.first);
    EXPECT_EQ(inherited_descriptor(), c.expected);
    // LISTEN_PID and LISTEN_FDS go whenever LISTEN_FDS was a number; the first fd stays.
    const bool numeric = c.fds && std::string(c.fds) != "one" && std::string(c.fds) != " 1" &&
                         std::string(c.fds) != "4294967296";
    // For example, "-1" counts as numeric: nothing is returned, yet both variables are removed. In
    // the "absent" row, fds is null, so numeric is false and LISTEN_PID set to "self" stays.
    EXPECT_EQ(is_set("LISTEN_FDS"), c.fds && !numeric);
    EXPECT_EQ(is_set("LISTEN_PID"), c.pid && !numeric);
    EXPECT_EQ(is_set("LISTEN_FDS_FIRST_FD"), c.first != nullptr);
  }
}

// The kernel-chosen port must show up in the description, and get must mark the inherited
// descriptor close-on-exec and non-blocking.
TEST_F(Activation, InheritedTcpSocketIsUsed) {
  const int fd = listening_tcp_socket();
  ASSERT_GE(fd, 0);
  set("LISTEN_FDS", "1");
  set("LISTEN_PID", own_pid());
  set("LISTEN_FDS_FIRST_FD", std::to_string(fd));
  auto listener = get(unused_tcp, inherited_descriptor(), runtime_);
  ASSERT_TRUE(listener) << listener.error().message;
  EXPECT_EQ(listener->kind(), Listener::Kind::Tcp);
  EXPECT_EQ(listener->description(),
            "Listening over TCP port 127.0.0.1:" + std::to_string(local_port(fd)));
  EXPECT_TRUE(close_on_exec(fd));
  EXPECT_TRUE(non_blocking(fd));
  EXPECT_FALSE(is_set("LISTEN_FDS"));
  EXPECT_FALSE(is_set("LISTEN_PID"));
}

// No LISTEN_PID is set and the settings say TCP, yet the kind is read from the inherited
// descriptor itself.
TEST_F(Activation, InheritedUnixSocketIsUsedWhateverTheSettingsSay) {
  const std::string path = dir_.file("inherited.sock");
  const int fd = listening_unix_socket(path);
  ASSERT_GE(fd, 0);
  set("LISTEN_FDS", "1");
  set("LISTEN_FDS_FIRST_FD", std::to_string(fd));
  auto listener = get(unused_tcp, inherited_descriptor(), runtime_);
  ASSERT_TRUE(listener) << listener.error().message;
  EXPECT_EQ(listener->kind(), Listener::Kind::Unix);
  EXPECT_EQ(listener->description(), "Listening over UNIX socket " + path);
  EXPECT_TRUE(close_on_exec(fd));
}

// Each bad descriptor is reported as "fd N" plus the problem. The datagram socket passes the
// socket check but fails the stream check. Descriptor 900 is expected to be one the test never
// opened.
TEST_F(Activation, InheritedDescriptorThatIsNoListenerFails) {
  std::ofstream(dir_.file("regular")) << "x";
  const int file = ::open(dir_.file("regular").c_str(), O_RDONLY);
  const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
  const struct {
    const char* name;
    int fd;
    const char* problem;
  } cases[] = {
      {"regular file", file, " is not a socket"},
      {"datagram socket", udp, " is not a valid unix stream socket"},
      {"closed descriptor", 900, " is not a socket"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set("LISTEN_FDS", "1");
    set("LISTEN_FDS_FIRST_FD", std::to_string(c.fd));
    auto listener = get(unused_tcp, inherited_descriptor(), runtime_);
    ASSERT_FALSE(listener);
    EXPECT_EQ(listener.error().code, "httpd::listener::get");
    EXPECT_EQ(listener.error().context, "Failed to obtain UNIX socket listener via systemd");
    EXPECT_EQ(listener.error().message, "fd " + std::to_string(c.fd) + c.problem);
  }
  ::close(file);
  ::close(udp);
}

// The pid of a different process makes inherited_descriptor ignore the socket, so the Unix path
// from the settings is bound instead. The variables are still removed, and the test closes the
// unused fd itself.
TEST_F(Activation, OtherProcessDescriptorsAreIgnoredAndTheAddressBound) {
  const int fd = listening_tcp_socket();
  set("LISTEN_FDS", "1");
  set("LISTEN_PID", std::to_string(::getpid() + 1));
  set("LISTEN_FDS_FIRST_FD", std::to_string(fd));
  const std::string path = dir_.file("bound.sock");
  auto listener = get(settings::Unix{path}, inherited_descriptor(), runtime_);
  ASSERT_TRUE(listener) << listener.error().message;
  EXPECT_EQ(listener->description(), "Listening over UNIX socket " + path);
  EXPECT_FALSE(is_set("LISTEN_FDS"));
  EXPECT_FALSE(is_set("LISTEN_PID"));
  ::close(fd);
}

// The first listener stays open while the same path is tried again. The live socket is refused
// with the system text, a regular file is refused and left alone, and a missing directory gives
// the system's not-found text.
TEST_F(Activation, UnixPathIsBoundAndWhatIsInTheWayRefusedNamingThePath) {
  const std::string path = dir_.file("server.sock");
  auto first = get(settings::Unix{path}, std::nullopt, runtime_);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->kind(), Listener::Kind::Unix);
  EXPECT_EQ(first->description(), "Listening over UNIX socket " + path);
  EXPECT_TRUE(close_on_exec(first->descriptor()));

  std::ofstream(dir_.file("regular")) << "kept";
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      // A socket something listens on is another server's: left alone.
      {path, path + ": Address already in use"},
      {dir_.file("regular"), dir_.file("regular") + ": a file that is not a socket is in the way"},
      {dir_.file("none/server.sock"),
       dir_.file("none/server.sock") + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto refused = get(settings::Unix{c.path}, std::nullopt, runtime_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "httpd::listener::get");
    EXPECT_EQ(refused.error().context, "Failed to bind UNIX socket.");
    EXPECT_EQ(refused.error().message, c.message);
  }
  // The refused attempts must not disturb the listener that already holds the path, nor the
  // regular file.
  EXPECT_EQ(first->description(), "Listening over UNIX socket " + path);
  std::ifstream kept(dir_.file("regular"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
}

// A socket file whose listener is gone is expected to be replaced, not refused as "in the way".
TEST_F(Activation, SocketFileNothingListensOnIsReplaced) {
  const std::string path = dir_.file("left.sock");
  {
    // A socket bound and closed without removing its file, as after a crash.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  auto listener = get(settings::Unix{path}, std::nullopt, runtime_);
  ASSERT_TRUE(listener) << listener.error().message;
  EXPECT_EQ(listener->description(), "Listening over UNIX socket " + path);
}

// A given mode is applied exactly, even under umask 077. With no mode under umask 022, the test
// expects 0755.
TEST_F(Activation, UnixSocketGetsTheModeGivenWhateverTheUmask) {
  const struct {
    std::optional<unsigned> mode;
    mode_t umask;
    unsigned expected;
  } cases[] = {
      {0660, 022, 0660},
      {0660, 077, 0660},
      {0600, 0, 0600},
      {std::nullopt, 022, 0755},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const std::string path = dir_.file("mode.sock");
    // umask is process-wide, so it is changed only around get and restored straight after.
    const mode_t before = ::umask(c.umask);
    auto listener = get(settings::Unix{path, c.mode}, std::nullopt, runtime_);
    ::umask(before);
    ASSERT_TRUE(listener) << listener.error().message;
    struct stat file {};
    ASSERT_EQ(::stat(path.c_str(), &file), 0);
    // 07777 drops the file-type bits and keeps the permission, setuid, setgid and sticky bits.
    EXPECT_EQ(file.st_mode & 07777, c.expected);
    // Every row reuses mode.sock, so each listener is closed before the next bind.
    listener->close();
  }
}

// With port 0, the description must show the port actually assigned; [1-9][0-9]* excludes 0. IPv6
// hosts are shown in brackets whether or not they were given with them. localhost may resolve to
// either family.
TEST_F(Activation, TcpPortZeroShowsTheChosenPort) {
  const struct {
    const char* host;
    const char* shown;
  } cases[] = {
      {"127.0.0.1", R"(Listening over TCP port 127\.0\.0\.1:[1-9][0-9]*)"},
      {"[::1]", R"(Listening over TCP port \[::1\]:[1-9][0-9]*)"},
      {"::1", R"(Listening over TCP port \[::1\]:[1-9][0-9]*)"},
      {"localhost", R"(Listening over TCP port (127\.0\.0\.1|\[::1\]):[1-9][0-9]*)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto listener = get(settings::Tcp{c.host, 0}, std::nullopt, runtime_);
    ASSERT_TRUE(listener) << listener.error().message;
    EXPECT_EQ(listener->kind(), Listener::Kind::Tcp);
    EXPECT_THAT(listener->description(), MatchesRegex(c.shown));
    EXPECT_TRUE(close_on_exec(listener->descriptor()));
  }
}

TEST_F(Activation, TcpFailuresCarryTheSystemText) {
  const int taken = listening_tcp_socket();
  const struct {
    settings::Tcp tcp;
    std::string message;
  } cases[] = {
      {{"127.0.0.1", local_port(taken)},
       "127.0.0.1:" + std::to_string(local_port(taken)) + ": Address already in use"},
      {{"192.0.2.1", 0}, "192.0.2.1:0: Cannot assign requested address"},
      {{"no-such-host.invalid", 80}, "no-such-host.invalid:80: Name or service not known"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tcp.host);
    auto listener = get(c.tcp, std::nullopt, runtime_);
    ASSERT_FALSE(listener);
    EXPECT_EQ(listener.error().code, "httpd::listener::get");
    EXPECT_EQ(listener.error().context, "Failed to bind TCP socket.");
    EXPECT_EQ(listener.error().message, c.message);
  }
  ::close(taken);
}

}  // namespace
}  // namespace tolvane::httpd::listener
