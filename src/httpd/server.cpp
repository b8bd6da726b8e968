// The accept loop and the stop: on SIGTERM or SIGINT the listener closes, each connection finishes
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
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "httpd/connection.hpp"
#include "telegram/model/sender.hpp"

namespace tolvane::httpd {

namespace {

// How long requests in flight may take to finish once the server is told to stop.
constexpr std::chrono::seconds stop_grace{10};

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
                                     std::shared_ptr<Services> services, Runtime::Impl& rt,
                                     telegram::model::OutboxSender& sender,
                                     std::shared_ptr<Clock::time_point> stopped_at) {
  co_await signals->async_wait(asio::as_tuple(asio::use_awaitable));
  *stopped_at = Clock::now();
  listener->close();
  sender.request_stop();  // what is still queued stays for the next start

  const auto executor = co_await asio::this_coro::executor;
  auto grace = std::make_shared<asio::steady_timer>(executor, stop_grace);
  services->connections.stop(
      [executor, grace] { asio::post(executor, [grace] { grace->cancel(); }); });
  auto [cancelled] = co_await grace->async_wait(asio::as_tuple(asio::use_awaitable));
  if (!cancelled) {  // the grace period is over; the drained connections would have cancelled it
    services->state->reporter.line(
        fmt::format("Stopping: the grace period ended with {} connections still busy; they are cut",
                    services->connections.size()),
        Priority::Warning);
    rt.blocking_pool.stop();
    rt.context.stop();
  }
}

}  // namespace

void serve(Runtime& runtime, listener::Listener listener, std::shared_ptr<const AppState> state,
           const std::function<void()>& ready, OutboxLimits outbox) {
  Runtime::Impl& rt = runtime.impl();
  telegram::model::OutboxSender sender(telegram::model::OutboxSender::Setup{
      state->pool, state->settings.telegram, state->reporter, state->now, outbox.requests});
  auto stopped_at = std::make_shared<Clock::time_point>(Clock::time_point::max());
  auto services = std::make_shared<Services>(std::move(state), rt.blocking_pool.get_executor(),
                                             [&sender] { sender.wake(); });
  auto shared_listener = std::make_shared<listener::Listener>(std::move(listener));
  // The accept loop and the stop share a strand: the stop closes the acceptor.
  const Strand control = asio::make_strand(rt.context);
  asio::co_spawn(control, accept_loop(shared_listener, services, rt.context), asio::detached);
  // Taken before `ready`: a signal from then on stops the server rather than ending the process.
  auto signals = std::make_unique<asio::signal_set>(control, SIGTERM, SIGINT);
  asio::co_spawn(
      control,
      stop_on_signal(std::move(signals), shared_listener, services, rt, sender, stopped_at),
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
  // The send in flight may finish within what is left of the grace period, no longer.
  const auto started = *stopped_at;
  sender.stop(started == Clock::time_point::max() ? Clock::now() : started + stop_grace);
}

}  // namespace tolvane::httpd
