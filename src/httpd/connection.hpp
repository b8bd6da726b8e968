// One accepted connection (its socket, its time-outs, its part in the stop), the registry of
// open connections, and what every connection shares. Internal to the httpd sources.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "httpd/handler.hpp"
#include "httpd/io.hpp"
#include "httpd/market_cache.hpp"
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
// How old the market held for the questions may be: a new price list shows within this time.
inline constexpr std::chrono::seconds market_max_age{1};

class Connection;

// The open connections, so that a stop reaches each one. Safe to use from any thread.
class Registry {
 public:
  // Adds a new connection; false when the server is stopping and it is to close at once.
  bool add(const std::shared_ptr<Connection>& connection);
  // Called by the connection's destructor.
  void remove(Connection& connection);
  std::size_t size() const;
  // Closes, on its own strand, the connection that has waited longest for a request; false
  // when none waits (every one is in the middle of a request).
  bool close_longest_idle();

  // Asks every connection, on its own strand, to finish what it is doing and close; new ones
  // close at once. `drained` runs once no connection is left, on whichever thread removes the
  // last one (here, when none is open).
  void stop(std::function<void()> drained);

 private:
  mutable std::mutex mutex_;
  std::unordered_map<Connection*, std::weak_ptr<Connection>> open_;
  bool stopping_ = false;
  std::function<void()> drained_;
};

// What every connection shares. The update writer starts with it (its thread, its memory of
// handled ids) and ends with it, once every connection is gone.
struct Services {
  // `queued` is called after a commit that put messages in the outbox.
  Services(std::shared_ptr<const AppState> app_state, BlockingExecutor blocking_pool,
           std::function<void()> queued, Clock::duration market_age = market_max_age)
      : state(std::move(app_state)),
        blocking(std::move(blocking_pool)),
        market(std::make_shared<MarketCache>(market_age)),
        handled(std::make_shared<telegram::model::HandledIds>(handled_ids_in_memory)),
        writer(std::make_unique<UpdateWriter>(UpdateWriter::Setup{
            state->pool, handled, state->settings.telegram, state->today, state->now,
            state->reporter, std::move(queued), max_waiting_updates})) {}

  std::shared_ptr<const AppState> state;
  BlockingExecutor blocking;
  std::shared_ptr<MarketCache> market;
  Registry connections;
  std::shared_ptr<telegram::model::HandledIds> handled;
  std::unique_ptr<UpdateWriter> writer;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Socket socket, std::shared_ptr<Services> services);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Socket& socket() { return socket_; }
  Services& services() { return *services_; }
  bool closed() const { return closed_; }
  // Whether the server is stopping: a reply now is this connection's last.
  bool stopping() const { return stopping_; }

  // Between requests a stop closes the connection at once; within one it waits for the
  // reply (HTTP/1.1 sets this around each request).
  void set_idle(bool idle) {
    idle_ = idle;
    set_waiting(idle);
  }
  // For the connection limit: whether the connection waits for a request (HTTP/1.1: between
  // requests; HTTP/2: without open streams), and since when. Readable from any thread.
  void set_waiting(bool waiting) {
    waiting_since_.store(waiting ? Clock::now().time_since_epoch().count() : busy,
                         std::memory_order_relaxed);
  }
  Clock::rep waiting_since() const { return waiting_since_.load(std::memory_order_relaxed); }
  static constexpr Clock::rep busy = std::numeric_limits<Clock::rep>::max();
  // What a stop does while the connection is not idle, besides marking it (HTTP/2 sends
  // GOAWAY); cleared with nullptr.
  void on_stop(std::function<void()> action) { on_stop_ = std::move(action); }
  // Called on the connection's strand when the server stops.
  void stop();

  // The connection is closed unless the next deadline is pushed on within `limit`.
  void expire_after(Clock::duration limit);
  // No deadline while the server itself is busy (an update being handled).
  void suspend_timeout();
  // Closes the socket at once; pending operations fail.
  void close();

  // Closes the socket once the deadline passes. A timer callback, not a coroutine: an idle
  // connection should hold as little as it can.
  void watch();

 private:
  Socket socket_;
  std::shared_ptr<Services> services_;
  asio::steady_timer timer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  bool closed_ = false;
  bool stopping_ = false;
  bool idle_ = true;
  std::atomic<Clock::rep> waiting_since_{Clock::now().time_since_epoch().count()};
  std::function<void()> on_stop_;
};

// Recognises the protocol of an accepted socket and serves it until the connection ends.
asio::awaitable<void> serve_connection(Socket socket, std::shared_ptr<Services> services);

}  // namespace tolvane::httpd
