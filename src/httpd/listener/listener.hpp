// The server's one listening socket: inherited from the service manager (socket activation)
// or bound to the configured TCP address or UNIX path.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "httpd/runtime.hpp"
#include "settings/settings.hpp"

namespace tolvane::httpd::listener {

// A listening socket registered with the run time; non-blocking and close-on-exec. Open until
// close(); a UNIX socket file it did not bind itself is never removed.
class Listener {
 public:
  enum class Kind { Tcp, Unix };
  struct Impl;

  explicit Listener(std::unique_ptr<Impl> impl);
  Listener(Listener&&) noexcept;
  Listener& operator=(Listener&&) noexcept;
  ~Listener();

  Kind kind() const;
  // "Listening over TCP port 127.0.0.1:5000" ("[::1]:5000" for IPv6) or "Listening over UNIX
  // socket /run/tolvane.sock", from the address the system reports for the socket.
  std::string description() const;

  // The listening descriptor, still owned by the listener.
  int descriptor() const;

  // Stops listening: closes the socket and removes the UNIX socket file this listener bound,
  // if that file is still the one it bound. Call on the strand that accepts.
  void close();

  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// The first inherited descriptor the service manager passed (LISTEN_FDS, LISTEN_PID,
// LISTEN_FDS_FIRST_FD), if any. Removes LISTEN_PID and LISTEN_FDS from the environment
// whenever LISTEN_FDS is a number, so that child processes do not take them. Read once, by the
// server's main.
std::optional<int> inherited_descriptor();

// Obtains the listener: `inherited` (from inherited_descriptor()) when there is one, else
// `server` bound (a host name resolved on the run time's blocking pool). Fails with
// httpd::listener::get, the system's or resolver's text as message, in the context of the step
// that failed.
Result<Listener> get(const settings::ServerSettings& server, std::optional<int> inherited,
                     Runtime& runtime);

}  // namespace tolvane::httpd::listener
