// Recognising an accepted connection's protocol, the registry of open connections, and each
// connection's time-outs and stop.
#include "httpd/connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <exception>
#include <optional>
#include <string_view>
#include <vector>

#include "httpd/http1.hpp"
#include "httpd/http2.hpp"

namespace tolvane::httpd {

namespace {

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

}  // namespace tolvane::httpd
