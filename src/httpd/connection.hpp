// One accepted connection: its socket, its time-outs, and the protocol servers that run on
// it. Internal to the httpd sources.
#pragma once

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <limits>
#include <list>
#include <memory>
#include <mutex>

#include "httpd/handler.hpp"
#include "httpd/io.hpp"
#include "httpd/writer.hpp"

namespace tolvane::httpd {

namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;

// How long a peer may take to send a request head (or to start the next request on a kept
// connection), to send a body, and to take a reply; how long an HTTP/2 connection may idle.
inline constexpr std::chrono::seconds header_timeout{30};
inline constexpr std::chrono::seconds body_timeout{30};
inline constexpr std::chrono::seconds write_timeout{30};
inline constexpr std::chrono::seconds idle_timeout{30};
// How long a closing connection's unread input is drained, so that the peer reads the reply
// before it sees the connection reset.
inline constexpr std::chrono::seconds linger_timeout{2};
// At most this many connections are held, fewer when the descriptor limit is lower; beyond
// them a new connection takes the place of the one idle the longest, or is closed at once
// when every connection is in the middle of a request.
inline constexpr std::size_t max_connections = 10'000;
// Updates that may wait for the writer at once, in all and per connection (HTTP/2 streams);
// beyond them a request gets 503 and Telegram delivers it again later.
inline constexpr std::size_t max_waiting_updates = 1'000;
inline constexpr std::size_t max_updates_per_connection = 100;
// How many handled ids are kept in memory (a few MB at most); older repeats ask the database.
inline constexpr std::size_t handled_ids_in_memory = 100'000;

class Connection;

// The open connections, so that near the limit the one idle the longest makes room for a new
// one. Safe to use from any thread.
class Registry {
 public:
  void add(const std::shared_ptr<Connection>& connection);
  void remove(Connection& connection);
  std::size_t size() const;
  // Closes, on its own strand, the connection that has waited longest for a request; false
  // when none waits (every one is in the middle of a request).
  bool close_longest_idle();

 private:
  struct Entry {
    Connection* connection;
    std::weak_ptr<Connection> owner;
  };
  friend class Connection;
  mutable std::mutex mutex_;
  std::list<Entry> open_;
};

// What every connection shares.
struct Services {
  Services(std::shared_ptr<const AppState> app_state, BlockingExecutor blocking_pool,
           std::ostream& error_stream)
      : state(std::move(app_state)), blocking(std::move(blocking_pool)), errors(error_stream) {}

  std::shared_ptr<const AppState> state;
  BlockingExecutor blocking;
  std::ostream& errors;
  Registry connections;
  std::shared_ptr<telegram::model::HandledIds> handled;
  std::unique_ptr<UpdateWriter> writer;
};

// The reply to an admitted update: at once for a repeat the memory knows (no hop off the I/O
// thread); otherwise after the writer's commit, then, for a command, after carrying it out on
// the blocking pool. Once `cancel` is set the update is dropped if its batch has not begun.
asio::awaitable<Reply> answer_update(Services& services, Admitted admitted,
                                     UpdateWriter::Cancel cancel);

class Connection {
 public:
  Connection(Socket socket, std::shared_ptr<Services> services);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Socket& socket() { return socket_; }
  Services& services() { return *services_; }
  bool closed() const { return closed_; }

  // Idle: waiting for a request (HTTP/1.1) or without open streams (HTTP/2); a new connection
  // is idle until its first request begins.
  void set_idle(bool idle) {
    idle_since_.store(idle ? Clock::now().time_since_epoch().count() : busy,
                      std::memory_order_relaxed);
  }
  // When the connection became idle; Clock::rep's largest value while it is busy.
  Clock::rep idle_since() const { return idle_since_.load(std::memory_order_relaxed); }

  // The connection is closed unless the next deadline is pushed on within `limit`.
  void expire_after(Clock::duration limit);
  // No deadline while the server itself is busy (an update being handled).
  void suspend_timeout();
  // Closes the socket at once; pending operations fail.
  void close();

  // Closes the socket once the deadline passes; ends with close().
  static asio::awaitable<void> watch(std::shared_ptr<Connection> self);

 private:
  Socket socket_;
  std::shared_ptr<Services> services_;
  asio::steady_timer timer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  bool closed_ = false;
  static constexpr Clock::rep busy = std::numeric_limits<Clock::rep>::max();
  std::atomic<Clock::rep> idle_since_{Clock::now().time_since_epoch().count()};
  friend class Registry;
  std::list<Registry::Entry>::iterator registered_;
};

// Serves HTTP/1.1 requests until the peer closes, a protocol error occurs or a time-out
// passes. `buffer` holds bytes already read.
asio::awaitable<void> serve_http1(std::shared_ptr<Connection> connection,
                                  beast::flat_buffer buffer);

// Serves an HTTP/2 (prior knowledge) session; `buffer` begins with the connection preface.
asio::awaitable<void> serve_http2(std::shared_ptr<Connection> connection,
                                  beast::flat_buffer buffer);

}  // namespace tolvane::httpd
