// Obtaining the listening socket: socket activation first, else binding the configured
// address; every descriptor non-blocking and close-on-exec before the run time takes it.
#include "httpd/listener/listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <future>
#include <vector>

#include "core/unique_fd.hpp"
#include "httpd/io.hpp"

namespace tolvane::httpd::listener {

namespace {

// Every failure in this file carries this diagnostic code; listener_failed attaches the message
// and then wraps it in the context of the step that failed.
constexpr std::string_view code = "httpd::listener::get";

// The contexts of the steps of taking over an inherited descriptor, by kind.
struct InheritedContexts {
  // Used for a descriptor that is not a socket of a usable kind and for a failed FD_CLOEXEC;
  // non_blocking is used for O_NONBLOCK, and transform for handing the descriptor to the run time.
  std::string_view obtain;
  std::string_view non_blocking;
  std::string_view transform;
};
// Also used when the inherited descriptor turns out to be neither a UNIX nor a TCP stream socket,
// because its kind is not known yet.
constexpr InheritedContexts unix_inherited{
    "Failed to obtain UNIX socket listener via systemd",
    "Failed to set non-blocking status of UNIX socket listener",
    "Faild to transform standard UNIX socket listener to async"};
constexpr InheritedContexts tcp_inherited{
    "Failed to obtain TCP listener via systemd",
    "Failed to set non-blocking status of standard TCP listener",
    "Faild to transform standard TCP listener to async"};
constexpr std::string_view bind_unix_context = "Failed to bind UNIX socket.";
constexpr std::string_view bind_tcp_context = "Failed to bind TCP socket.";
// The cause bind_tcp reports when no candidate was tried at all, for example when the resolver
// returned an empty list.
constexpr std::string_view no_address = "could not resolve to any address";

Diagnostic listener_failed(std::string_view message, std::string_view context) {
  return Diagnostic::make(code, message).wrap(context);
}

// strerror text for an errno value; callers save errno first, because close or other calls in
// between may overwrite it.
std::string system_text(int error) {
  return std::strerror(error);
}

// Owns a descriptor until it is handed to the run time.
using core::UniqueFd;

// A decimal number as the service manager writes it: an optional sign, digits, nothing else.
template <class T>
std::optional<T> parse_decimal(const char* text) {
  // A null pointer (an unset environment variable) gives none.
  if (!text) return std::nullopt;
  std::string_view s(text);
  // One leading '+' is stripped because from_chars does not accept it; "+7" gives 7, while "++7",
  // "+-7", "", "+" and any '-' for an unsigned type give none. "-7" is accepted for a signed type.
  const bool plus = !s.empty() && s.front() == '+';
  if (plus) s.remove_prefix(1);
  if (s.empty() || s.front() == '+' || (s.front() == '-' && (plus || std::is_unsigned_v<T>)))
    return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The digits must fill the whole text, so "12a" gives none, and so does a value out of T's range
  // (from_chars reports result_out_of_range).
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

Listener make_listener(Listener::Kind kind, Acceptor acceptor,
                       std::optional<Listener::Impl::BoundFile> bound) {
  return Listener(std::make_unique<Listener::Impl>(
      Listener::Impl{kind, std::move(acceptor), std::move(bound)}));
}

// Hands a listening descriptor to the run time; on failure the descriptor is closed.
Result<Listener> register_listener(Listener::Kind kind, int family, UniqueFd fd, Runtime& runtime,
                                   std::string_view context,
                                   std::optional<Listener::Impl::BoundFile> bound = std::nullopt) {
  // The acceptor lives on the run time's I/O context, so accepts complete on its threads.
  Acceptor acceptor(runtime.impl().context);
  boost::system::error_code ec;
  // The generic stream protocol takes the socket's own family, so one path serves AF_UNIX, AF_INET
  // and AF_INET6; if assign fails, fd still owns the descriptor and closes it on return.
  acceptor.assign(asio::generic::stream_protocol(family, SOCK_STREAM), fd.get(), ec);
  if (ec) return listener_failed(ec.message(), context);
  // Ownership passes to the acceptor only after assign succeeded; releasing earlier would leak the
  // descriptor on failure.
  fd.release();
  return make_listener(kind, std::move(acceptor), std::move(bound));
}

Result<Listener> take_inherited(int fd, Runtime& runtime) {
  const std::string fd_text = "fd " + std::to_string(fd);
  struct stat status {};
  // The kind is not known yet, so this failure is reported under the UNIX context.
  if (::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode))
    return listener_failed(fd_text + " is not a socket", unix_inherited.obtain);

  sockaddr_storage address{};
  socklen_t address_size = sizeof address;
  int type = 0;
  socklen_t type_size = sizeof type;
  // A failed getsockname leaves the zeroed address with family 0, so `family` then matches neither
  // branch below.
  const bool named = ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &address_size) == 0;
  const bool stream =
      ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_size) == 0 && type == SOCK_STREAM;
  const int family = address.ss_family;
  Listener::Kind kind;
  // An AF_UNIX stream socket becomes Unix and an AF_INET or AF_INET6 stream socket becomes Tcp;
  // anything else, such as a datagram socket, is refused.
  if (named && stream && family == AF_UNIX)
    kind = Listener::Kind::Unix;
  else if (named && stream && (family == AF_INET || family == AF_INET6))
    kind = Listener::Kind::Tcp;
  else  // neither kind: named after the kind looked for first
    return listener_failed(fd_text + " is not a valid unix stream socket", unix_inherited.obtain);
  const InheritedContexts& contexts = kind == Listener::Kind::Unix ? unix_inherited : tcp_inherited;

  // The current flags are read and OR-ed, so other descriptor flags survive; close-on-exec keeps
  // the listener out of any program the server starts.
  if (const int flags = ::fcntl(fd, F_GETFD);
      flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0)
    return listener_failed(fd_text + " cannot be marked as FD_CLOEXEC (" + system_text(errno) + ")",
                           contexts.obtain);
  // The file status flags are likewise read and OR-ed, so only O_NONBLOCK is added.
  if (const int flags = ::fcntl(fd, F_GETFL);
      flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    // Saved before close, which may change errno.
    const int error = errno;
    ::close(fd);
    return listener_failed(system_text(error), contexts.non_blocking);
  }
  // UniqueFd takes ownership here, so register_listener closes the descriptor if assign fails.
  return register_listener(kind, family, UniqueFd(fd), runtime, contexts.transform);
}

// The largest backlog the system allows: Linux caps a larger request at its somaxconn.
constexpr int max_backlog = INT_MAX;

// A bind failure, naming the address it was for.
Diagnostic bind_failed(std::string_view address, std::string_view cause, std::string_view context) {
  // For example "/run/x.sock: File name too long".
  return listener_failed(std::string(address) + ": " + std::string(cause), context);
}

// Removes a socket file nothing listens on (one left by a run that did not stop cleanly), so
// that it does not block this start. A socket something still answers on, and any file that
// is not a socket, stay for the bind to refuse.
void remove_stale_socket(const std::string& path, const sockaddr_un& address, socklen_t size) {
  struct stat file {};
  // lstat does not follow a symbolic link, so only a socket file at the path itself is considered.
  if (::lstat(path.c_str(), &file) != 0 || !S_ISSOCK(file.st_mode)) return;
  UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (probe.get() < 0) return;
  // Only ECONNREFUSED shows that nothing listens; a successful connect or any other error leaves
  // the file in place, and the probe closes when it goes out of scope.
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), size) != 0 &&
      errno == ECONNREFUSED)
    ::unlink(path.c_str());
}

Result<Listener> bind_unix(const settings::Unix& local, Runtime& runtime) {
  const std::string& path = local.path;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zeroed sun_path needs one spare byte for the terminating NUL, so a path that fills it
  // completely is refused.
  if (path.size() >= sizeof address.sun_path)
    return bind_failed(path, system_text(ENAMETOOLONG), bind_unix_context);
  // The kernel would stop reading the name at an embedded NUL and bind a different path, so such a
  // path is refused.
  if (path.find('\0') != std::string::npos)
    return bind_failed(path, system_text(EINVAL), bind_unix_context);
  std::memcpy(address.sun_path, path.data(), path.size());
  // The size counts the terminating NUL: an 11-character path gives offsetof(sun_path) + 12.
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return bind_failed(path, system_text(errno), bind_unix_context);
  // Runs before bind, so an EADDRINUSE that is still left means a live listener or a file that is
  // not a socket.
  remove_stale_socket(path, address, size);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), size) != 0) {
    const int error = errno;
    struct stat file {};
    // EADDRINUSE alone would not say why the bind failed; a non-socket file at the path gets its
    // own message.
    if (error == EADDRINUSE && ::lstat(path.c_str(), &file) == 0 && !S_ISSOCK(file.st_mode))
      return bind_failed(path, "a file that is not a socket is in the way", bind_unix_context);
    return bind_failed(path, system_text(error), bind_unix_context);
  }
  // Remembered so that the stop removes this file and never one bound in its place since.
  std::optional<Listener::Impl::BoundFile> bound;
  // Device and inode identify the file this bind created; if stat fails, `bound` stays empty and
  // close() never removes anything.
  if (struct stat file{}; ::stat(path.c_str(), &file) == 0)
    bound = Listener::Impl::BoundFile{path, file.st_dev, file.st_ino};
  // Nobody can connect before listen(), so the file never has a wider mode than asked for.
  if ((local.mode && ::chmod(path.c_str(), *local.mode) != 0) ||
      ::listen(fd.get(), max_backlog) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return bind_failed(path, system_text(error), bind_unix_context);
  }
  // `bound` travels into the listener so that close() can later check and remove the file.
  return register_listener(Listener::Kind::Unix, AF_UNIX, std::move(fd), runtime, bind_unix_context,
                           std::move(bound));
}

// A socket address with its used length; the storage is large enough for both IPv4 and IPv6.
struct Candidate {
  sockaddr_storage address{};
  socklen_t size = 0;
};

// "a.b.c.d:port" or "[v6]:port" (with an optional numeric scope), as a socket address.
std::optional<Candidate> numeric_address(std::string_view text) {
  // The last colon separates the port, so "[::1]:5000" splits correctly and "::1:5000" reaches the
  // resolver.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto port = parse_decimal<std::uint16_t>(std::string(text.substr(colon + 1)).c_str());
  // The '+' check runs only after a port was parsed, so front() never sees an empty string; a port
  // above 65535 or written as "+80" is refused.
  if (!port || text.substr(colon + 1).front() == '+') return std::nullopt;
  std::string host(text.substr(0, colon));
  Candidate candidate;
  // The size must exceed 2, so "[]" falls through to the IPv4 attempt and fails there.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    std::uint32_t scope = 0;
    // Only a numeric scope is taken here; "fe80::1%eth0" gives none, so that text goes to the
    // resolver.
    if (const auto percent = host.find('%'); percent != std::string::npos) {
      const auto parsed = parse_decimal<std::uint32_t>(host.c_str() + percent + 1);
      if (!parsed || host[percent + 1] == '+') return std::nullopt;
      scope = *parsed;
      host.resize(percent);
    }
    // candidate.address is zero-initialised, so the fields not set below (flow info) stay zero.
    auto& v6 = reinterpret_cast<sockaddr_in6&>(candidate.address);
    if (::inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) != 1) return std::nullopt;
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(*port);
    v6.sin6_scope_id = scope;
    candidate.size = sizeof v6;
    return candidate;
  }
  // Without brackets only IPv4 is read; "localhost:80" gives none and is resolved by name instead.
  auto& v4 = reinterpret_cast<sockaddr_in&>(candidate.address);
  if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) != 1) return std::nullopt;
  v4.sin_family = AF_INET;
  v4.sin_port = htons(*port);
  candidate.size = sizeof v4;
  return candidate;
}

// Resolves host and port by name, in the resolver's order; the resolver's text on failure.
Result<std::vector<Candidate>> resolve(const std::string& host, const std::string& port) {
  addrinfo hints{};
  // AF_UNSPEC asks for both families, and SOCK_STREAM keeps out one entry per socket type.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0)
    return bind_failed(host + ":" + port,
                       rc == EAI_SYSTEM ? system_text(errno) : ::gai_strerror(rc),
                       bind_tcp_context);
  std::vector<Candidate> candidates;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    // An entry too large for sockaddr_storage is skipped rather than copied past it.
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    Candidate candidate;
    std::memcpy(&candidate.address, a->ai_addr, a->ai_addrlen);
    candidate.size = a->ai_addrlen;
    candidates.push_back(candidate);
  }
  ::freeaddrinfo(found);
  return candidates;
}

Result<Listener> bind_tcp(const settings::Tcp& tcp, Runtime& runtime) {
  const std::string text = tcp.host + ":" + std::to_string(tcp.port);
  std::vector<Candidate> candidates;
  // A numeric address is used directly, without a trip to the blocking pool.
  if (auto numeric = numeric_address(text)) {
    candidates.push_back(*numeric);
  } else {
    // Split at the last ":", so that an IPv6 host without brackets (::1) still resolves.
    const auto colon = text.rfind(':');
    // getaddrinfo may block on the network, so it runs on the blocking pool; get() then waits on
    // this thread for the result, and TRY returns the resolver's diagnostic.
    std::packaged_task<Result<std::vector<Candidate>>()> lookup(
        [host = text.substr(0, colon), port = text.substr(colon + 1)] {
          return resolve(host, port);
        });
    auto resolved = lookup.get_future();
    asio::post(runtime.impl().blocking_pool, std::move(lookup));
    candidates = TRY(resolved.get());
  }

  // If the list is empty, the failure reads "host:port: could not resolve to any address".
  std::string last_error(no_address);
  // Candidates are tried in the resolver's order; the first one that binds and listens wins, and
  // each failed socket closes at the end of its iteration.
  for (const Candidate& candidate : candidates) {
    const int family = candidate.address.ss_family;
    UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int on = 1;
    // SO_REUSEADDR lets a restart bind a port whose earlier connections are still in TIME_WAIT.
    if (fd.get() < 0 || ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&candidate.address), candidate.size) !=
            0 ||
        ::listen(fd.get(), max_backlog) != 0) {
      // Read right after the failing call and before fd's destructor runs.
      last_error = system_text(errno);
      continue;
    }
    return register_listener(Listener::Kind::Tcp, family, std::move(fd), runtime, bind_tcp_context);
  }
  return bind_failed(text, last_error, bind_tcp_context);
}

std::string describe_address(const sockaddr_storage& address, socklen_t size) {
  // INET6_ADDRSTRLEN is enough for either family's text; the scope is appended separately.
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    std::string host(text);
    // A nonzero scope shows as, for example, "[fe80::1%2]:5000".
    if (v6.sin6_scope_id != 0) host += "%" + std::to_string(v6.sin6_scope_id);
    return "[" + host + "]:" + std::to_string(ntohs(v6.sin6_port));
  }
  // AF_UNIX: a path, an abstract name (shown with a leading "@"), or nothing at all.
  const auto& un = reinterpret_cast<const sockaddr_un&>(address);
  const std::size_t offset = offsetof(sockaddr_un, sun_path);
  // Also reached when getsockname failed, because the caller then passes size 0 with family 0.
  if (size <= offset) return "(unnamed)";
  std::string path(un.sun_path, size - offset);
  // A leading NUL marks an abstract name, which is shown as "@" followed by the remaining bytes.
  if (path.front() == '\0') return "@" + path.substr(1);
  // The reported size may include the terminating NUL, so the name is cut at the first NUL.
  return path.substr(0, path.find('\0'));
}

}  // namespace

// The special members are defined here, where Impl is complete, as std::unique_ptr needs for
// destruction.
Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;

Listener::Kind Listener::kind() const {
  return impl_->kind;
}

int Listener::descriptor() const {
  return impl_->acceptor.native_handle();
}

// A close error is ignored; closing the acceptor also ends a pending accept.
void Listener::close() {
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
  // The file is removed only if the path still has the recorded device and inode, so a socket
  // bound there since is left alone.
  if (const auto& bound = impl_->bound) {
    struct stat file {};
    if (::stat(bound->path.c_str(), &file) == 0 && file.st_dev == bound->device &&
        file.st_ino == bound->inode)
      ::unlink(bound->path.c_str());
  }
  // Cleared so that a second close() removes nothing.
  impl_->bound.reset();
}

std::string Listener::description() const {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  // On failure size 0 makes describe_address answer "(unnamed)".
  if (::getsockname(descriptor(), reinterpret_cast<sockaddr*>(&address), &size) != 0) size = 0;
  const std::string where = describe_address(address, size);
  return (impl_->kind == Kind::Tcp ? "Listening over TCP port " : "Listening over UNIX socket ") +
         where;
}

std::optional<int> inherited_descriptor() {
  // If LISTEN_FDS is absent or not a number, the environment is left untouched.
  const auto count = parse_decimal<std::int32_t>(std::getenv("LISTEN_FDS"));
  if (!count) return std::nullopt;
  bool for_us = true;
  // Without LISTEN_PID the descriptors count as meant for this process.
  if (const char* pid = std::getenv("LISTEN_PID")) {
    const auto parsed = parse_decimal<std::uint32_t>(pid);
    for_us = parsed && *parsed == static_cast<std::uint32_t>(::getpid());
  }
  // The default of 3 is the first descriptor after standard input, output and error; only this
  // first descriptor is used.
  const int first = parse_decimal<std::int32_t>(std::getenv("LISTEN_FDS_FIRST_FD")).value_or(3);
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  // The variables are already removed here, even when they were meant for another process or the
  // count is 0 or negative.
  if (!for_us || *count <= 0) return std::nullopt;
  return first;
}

Result<Listener> get(const settings::ServerSettings& server, std::optional<int> inherited,
                     Runtime& runtime) {
  // An inherited descriptor takes precedence over the configured address.
  if (inherited) return take_inherited(*inherited, runtime);
  if (const auto* local = std::get_if<settings::Unix>(&server)) return bind_unix(*local, runtime);
  return bind_tcp(std::get<settings::Tcp>(server), runtime);
}

}  // namespace tolvane::httpd::listener
