// The accept loop, the recognition of each connection's protocol, the connections'
// time-outs, and the stop: on SIGTERM or SIGINT the listener closes, each connection finishes
// the request it is in, and serve() returns once none is left (or the grace period is over).
#include "httpd/server.hpp"

#include <fcntl.h>
#include <sys/resource.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <csignal>
#include <exception>
#include <ostream>
#include <string_view>
#include <thread>
#include <vector>

#include "httpd/connection.hpp"

namespace tolvane::httpd {

namespace {

// How long requests in flight may take to finish once the server is told to stop.
constexpr std::chrono::seconds stop_grace{10};

constexpr std::string_view http2_preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

enum class Protocol { Http1, Http2 };

// Reads until the first bytes tell the protocol: the HTTP/2 preface, or anything else. What
// was read stays in `buffer` for the protocol's server. None when the peer left first.
asio::awaitable<std::optional<Protocol>> recognise(Connection& connection,
                                                   beast::flat_buffer& buffer) {
  connection.expire_after(header_timeout);
  for (;;) {
    const auto data = buffer.data();
    const std::string_view seen(static_cast<const char*>(data.data()), data.size());
    const std::size_t n = std::min(seen.size(), http2_preface.size());
    if (seen.substr(0, n) != http2_preface.substr(0, n)) co_return Protocol::Http1;
    if (n == http2_preface.size()) co_return Protocol::Http2;
    // Small reads: the protocol's server keeps this buffer, and an HTTP/2 one drops it.
    auto [ec, got] = co_await connection.socket().async_read_some(
        buffer.prepare(http2_preface.size()), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::nullopt;
    buffer.commit(got);
  }
}

// Accepted sockets get close-on-exec (Asio's accept does not set it) and, over TCP, no
// delay: replies are small and must not wait for Nagle's algorithm.
void prepare(Socket& socket, listener::Listener::Kind kind) {
  const int fd = socket.native_handle();
  if (const int flags = ::fcntl(fd, F_GETFD); flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  if (kind == listener::Listener::Kind::Tcp) {
    boost::system::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  }
}

bool is_connection_error(const boost::system::error_code& ec) {
  return ec == asio::error::connection_refused || ec == asio::error::connection_aborted ||
         ec == asio::error::connection_reset;
}

// Descriptors kept free for the listener, the database, the Bot API and the run time.
constexpr std::size_t reserved_descriptors = 64;

// The connections that may be held: beyond the descriptor limit accept would fail and lock
// every new client out until a connection ends.
std::size_t connection_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return max_connections;
  const auto usable = static_cast<std::size_t>(limit.rlim_cur);
  if (usable <= 2 * reserved_descriptors) return std::max<std::size_t>(usable / 2, 1);
  return std::min(max_connections, usable - reserved_descriptors);
}

// Runs on the control strand, like stop_on_signal, which closes the acceptor to end it.
asio::awaitable<void> accept_loop(std::shared_ptr<listener::Listener> listener,
                                  std::shared_ptr<Services> services, asio::io_context& context) {
  Acceptor& acceptor = listener->impl().acceptor;
  const std::size_t limit = connection_limit();
  asio::steady_timer pause(co_await asio::this_coro::executor);
  while (acceptor.is_open()) {
    bool pause_first = false;
    try {
      const Strand strand = asio::make_strand(context);  // named: see run_blocking
      auto [ec, socket] =
          co_await acceptor.async_accept(strand, asio::as_tuple(asio::use_awaitable));
      if (!acceptor.is_open()) break;
      // A peer that gave up is no reason to wait; anything else (no descriptors left) is
      // given a second to pass.
      if (ec) {
        pause_first = !is_connection_error(ec);
      } else if (services->connections.size() < limit ||
                 services->connections.close_longest_idle()) {
        prepare(socket, listener->kind());
        auto executor = socket.get_executor();
        asio::co_spawn(executor, serve_connection(std::move(socket), services), asio::detached);
      }  // else the socket closes here: over the limit
    } catch (const std::exception&) {
      pause_first = true;  // out of memory for one connection: like any other accept failure
    }
    if (pause_first) {
      pause.expires_after(std::chrono::seconds(1));
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }
}

// Waits for SIGTERM or SIGINT, then stops accepting and lets the connections finish. Past the
// grace period the run time stops outright; an update still being handled on the blocking
// pool is waited for by whoever joins the pool (its own time-outs bound it).
asio::awaitable<void> stop_on_signal(std::unique_ptr<asio::signal_set> signals,
                                     std::shared_ptr<listener::Listener> listener,
                                     std::shared_ptr<Services> services, Runtime::Impl& rt) {
  co_await signals->async_wait(asio::as_tuple(asio::use_awaitable));
  listener->close();

  const auto executor = co_await asio::this_coro::executor;
  auto grace = std::make_shared<asio::steady_timer>(executor, stop_grace);
  services->connections.stop(
      [executor, grace] { asio::post(executor, [grace] { grace->cancel(); }); });
  auto [cancelled] = co_await grace->async_wait(asio::as_tuple(asio::use_awaitable));
  if (!cancelled) {  // the grace period is over; the drained connections would have cancelled it
    rt.blocking_pool.stop();
    rt.context.stop();
  }
}

}  // namespace

asio::awaitable<void> serve_connection(Socket socket, std::shared_ptr<Services> services) {
  auto connection = std::make_shared<Connection>(std::move(socket), services);
  if (!services->connections.add(connection)) {
    connection->close();
    co_return;
  }
  connection->watch();
  try {
    beast::flat_buffer buffer;
    const auto protocol = co_await recognise(*connection, buffer);
    connection->set_idle(false);
    if (protocol == Protocol::Http2) {
      serve_http2(connection, std::move(buffer));
      co_return;
    }
    if (protocol == Protocol::Http1) co_await serve_http1(connection, std::move(buffer));
  } catch (const std::exception&) {
    // Whatever goes wrong on one connection ends that connection only.
  }
  connection->on_stop(nullptr);
  connection->close();
}

bool Registry::add(const std::shared_ptr<Connection>& connection) {
  const std::lock_guard lock(mutex_);
  open_.emplace(connection.get(), connection);
  return !stopping_;
}

void Registry::remove(Connection& connection) {
  std::function<void()> drained;
  {
    const std::lock_guard lock(mutex_);
    open_.erase(&connection);
    if (stopping_ && open_.empty()) drained = std::exchange(drained_, nullptr);
  }
  if (drained) drained();
}

std::size_t Registry::size() const {
  const std::lock_guard lock(mutex_);
  return open_.size();
}

bool Registry::close_longest_idle() {
  std::shared_ptr<Connection> longest;
  {
    // A connection in the map is alive while the lock is held: its destructor waits for the
    // lock to leave it. No shared_ptr may die in here, or a destructor would wait on itself.
    const std::lock_guard lock(mutex_);
    Connection* chosen = nullptr;
    Clock::rep since = Connection::busy;
    for (const auto& [connection, owner] : open_) {
      if (const auto waiting = connection->waiting_since(); waiting < since) {
        since = waiting;
        chosen = connection;
      }
    }
    if (!chosen) return false;
    chosen->set_waiting(false);  // so that the next new connection picks another
    longest = open_.at(chosen).lock();
  }
  if (longest) {  // else it is already going
    auto executor = longest->socket().get_executor();
    asio::post(executor, [longest] { longest->close(); });
  }
  return true;
}

void Registry::stop(std::function<void()> drained) {
  std::vector<std::weak_ptr<Connection>> open;
  std::function<void()> drained_now;  // with nothing open, no connection will call it
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    // A connection being destroyed may still be here; its weak pointer has expired.
    for (const auto& [key, connection] : open_) open.push_back(connection);
    if (open.empty())
      drained_now = std::move(drained);
    else
      drained_ = std::move(drained);
  }
  if (drained_now) drained_now();
  for (auto& weak : open) {
    auto connection = weak.lock();
    if (!connection) continue;
    asio::post(connection->socket().get_executor(), [weak = std::move(weak)] {
      if (auto alive = weak.lock()) alive->stop();
    });
  }
}

Connection::Connection(Socket socket, std::shared_ptr<Services> services)
    : socket_(std::move(socket)), services_(std::move(services)), timer_(socket_.get_executor()) {}

Connection::~Connection() {
  services_->connections.remove(*this);
}

void Connection::stop() {
  stopping_ = true;
  if (idle_)
    close();
  else if (on_stop_)
    on_stop_();
}

void Connection::expire_after(Clock::duration limit) {
  deadline_ = Clock::now() + limit;
  // The watch sleeps until the old deadline; wake it when the new one comes sooner.
  if (deadline_ < timer_.expiry()) timer_.cancel();
}

void Connection::suspend_timeout() {
  deadline_ = Clock::time_point::max();
}

void Connection::close() {
  if (closed_) return;
  closed_ = true;
  boost::system::error_code ignored;
  socket_.close(ignored);
  timer_.cancel();
}

void Connection::watch() {
  if (closed_) return;
  timer_.expires_at(deadline_);
  timer_.async_wait([self = shared_from_this()](const boost::system::error_code&) {
    if (!self->closed_ && Clock::now() >= self->deadline_) {
      self->close();
      return;
    }
    // A callback of the run time: a failure to wait again ends this connection only.
    try {
      self->watch();
    } catch (const std::exception&) {
      self->close();
    }
  });
}

void Services::log(std::string_view line) {
  std::string whole(line);
  whole += '\n';
  const std::lock_guard lock(log_mutex_);
  errors << whole << std::flush;
}

namespace {

// Hands an update to the writer and resumes the caller on its own executor with the outcome.
// (Called with named locals only: see run_blocking.)
auto remember(UpdateWriter& writer, std::uint32_t update_id, UpdateWriter::Cancel cancel) {
  return asio::async_initiate<const asio::use_awaitable_t<>, void(Remembered)>(
      // NOLINTNEXTLINE(performance-unnecessary-value-param): moved into submit below
      [&writer, update_id](auto handler, UpdateWriter::Cancel flag) {
        auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
        const auto resume = [waiting](Remembered outcome) {
          const auto executor = asio::get_associated_executor(*waiting);
          asio::post(executor, [waiting, outcome] { std::move (*waiting)(outcome); });
        };
        if (!writer.submit(update_id, std::move(flag), resume)) resume(Remembered::Busy);
      },
      asio::use_awaitable, std::move(cancel));
}

}  // namespace

asio::awaitable<Reply> answer_update(Services& services, Admitted admitted,
                                     UpdateWriter::Cancel cancel) {
  using telegram::model::ReplyKind;
  const std::uint32_t update_id = admitted.update.update_id;
  if (services.handled->contains(update_id, telegram::model::now_seconds()))
    co_return reply_for(ReplyKind::Repeated);

  const Remembered outcome = co_await remember(*services.writer, update_id, std::move(cancel));
  switch (outcome) {
    case Remembered::Busy:
      co_return busy();
    case Remembered::Repeated:
      co_return reply_for(ReplyKind::Repeated);
    case Remembered::Failed:
    case Remembered::Dropped:
      co_return reply_for(ReplyKind::Failed);
    case Remembered::New:
      break;
  }
  if (!telegram::model::needs_carrying_out(admitted.update, admitted.command))
    co_return reply_for(ReplyKind::NoCommand);
  auto job = [state = services.state, &services, admitted = std::move(admitted)] {
    const auto kind =
        telegram::model::carry_out(admitted.update, admitted.command, state->settings.telegram,
                                   state->delivery, *state->pool, state->today(), services.errors);
    if (auto line = command_log_line(admitted, kind)) services.log(*line);
    return kind;
  };
  const auto kind = co_await run_blocking(services.blocking, std::move(job));
  co_return reply_for(kind);
}

asio::awaitable<Reply> check_health(Services& services) {
  auto job = [state = services.state] { return health(*state->pool); };
  auto reply = co_await run_blocking(services.blocking, std::move(job));
  co_return reply;
}

void serve(Runtime& runtime, listener::Listener listener, std::shared_ptr<const AppState> state,
           const std::function<void()>& ready) {
  Runtime::Impl& rt = runtime.impl();
  std::ostream& errors = state->errors;
  auto services =
      std::make_shared<Services>(std::move(state), rt.blocking_pool.get_executor(), errors);
  auto shared_listener = std::make_shared<listener::Listener>(std::move(listener));
  // The accept loop and the stop share a strand: the stop closes the acceptor.
  const Strand control = asio::make_strand(rt.context);
  asio::co_spawn(control, accept_loop(shared_listener, services, rt.context), asio::detached);
  // Taken before `ready`: a signal from then on stops the server rather than ending the process.
  auto signals = std::make_unique<asio::signal_set>(control, SIGTERM, SIGINT);
  asio::co_spawn(control, stop_on_signal(std::move(signals), shared_listener, services, rt),
                 asio::detached);
  shared_listener.reset();
  services.reset();
  if (ready) ready();

  // The run time runs out of work once the stop has ended every connection.
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < rt.io_threads; ++i) workers.emplace_back([&rt] { rt.context.run(); });
  rt.context.run();
  for (auto& worker : workers) worker.join();
  rt.blocking_pool.join();
}

}  // namespace tolvane::httpd
