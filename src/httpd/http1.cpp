// HTTP/1.1 on one connection: read a head, check it, read the body, answer; keep-alive until
// the server stops.
#include "httpd/http1.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "core/text.hpp"
#include "httpd/request.hpp"

namespace tolvane::httpd {

namespace {

namespace http = beast::http;
constexpr auto as_tuple = asio::as_tuple(asio::use_awaitable);

// A protocol error in what the peer sent, as opposed to the connection going away.
bool is_malformed(const boost::system::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

Head head_of(const http::request_parser<http::string_body>& parser) {
  const auto& request = parser.get();
  Head head{std::string(request.method_string()), std::string(request.target()), {}};
  for (const auto& field : request) head.headers.emplace_back(field.name_string(), field.value());
  return head;
}

bool expects_continue(const Head& head) {
  const auto expect = head.header("Expect");
  return expect && core::iequals(*expect, "100-continue");
}

// How a reply goes out: the reply to a HEAD request is its head alone.
struct Framing {
  unsigned version = 11;
  bool keep_alive = false;
  bool head_only = false;
};

// (Coroutine arguments here are always named locals: see run_blocking.)
asio::awaitable<bool> send(Connection& connection, Reply reply, Framing framing) {
  http::response<http::string_body> response{static_cast<http::status>(reply.status),
                                             framing.version};
  if (reply.content_type) response.set(http::field::content_type, *reply.content_type);
  if (reply.status == 503)
    response.set(http::field::retry_after, std::to_string(retry_after_seconds));
  response.body() = std::move(reply.body);
  response.keep_alive(framing.keep_alive);
  response.prepare_payload();
  connection.expire_after(write_timeout);
  http::response_serializer<http::string_body> serializer(response);
  if (framing.head_only) {
    auto [ec, n] = co_await http::async_write_header(connection.socket(), serializer, as_tuple);
    co_return !ec;
  }
  auto [ec, n] = co_await http::async_write(connection.socket(), serializer, as_tuple);
  co_return !ec;
}

// Ends the connection after a reply that left request bytes unread: stop sending, drain what
// the peer still sends for a moment, then close, so that the peer reads the reply rather
// than a reset.
asio::awaitable<void> linger(Connection& connection) {
  boost::system::error_code ignored;
  connection.socket().shutdown(asio::socket_base::shutdown_send, ignored);
  connection.expire_after(linger_timeout);
  std::array<char, 4096> scratch;
  for (;;) {
    auto [ec, n] = co_await connection.socket().async_read_some(asio::buffer(scratch), as_tuple);
    if (ec) break;
  }
  connection.close();
}

// A control byte no head may hold: what is not HTTP (a TLS hello) is refused at once rather
// than waited on for a blank line that never comes.
bool is_never_in_a_head(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && c != '\r' && c != '\n' && c != '\t') || byte == 0x7F;
}

// Reads until the buffer holds a whole head (or more than a head may be), so that it can be
// looked at as it was sent before the parser joins folded lines. False when the peer left or
// took too long first: a head cut short is no request.
asio::awaitable<bool> read_whole_head(Connection& connection, beast::flat_buffer& buffer) {
  constexpr std::size_t longest_head = 8 * 1024;  // the parser's own limit
  if (buffer.size() == 0) {
    // A kept connection waits for its next request holding no buffer: thousands of idle
    // peers would otherwise hold a few kilobytes each.
    buffer.shrink_to_fit();
    auto [ec] = co_await connection.socket().async_wait(Socket::wait_read, as_tuple);
    if (ec) co_return false;
  }
  for (;;) {
    const auto data = buffer.data();
    const std::string_view seen(static_cast<const char*>(data.data()), data.size());
    if (seen.find("\r\n\r\n") != std::string_view::npos || seen.size() > longest_head ||
        std::any_of(seen.begin(), seen.end(), is_never_in_a_head))
      co_return true;
    auto [ec, n] = co_await connection.socket().async_read_some(buffer.prepare(4096), as_tuple);
    if (ec) co_return false;
    buffer.commit(n);
  }
}

std::string_view text_of(const beast::flat_buffer& buffer) {
  const auto data = buffer.data();
  return {static_cast<const char*>(data.data()), data.size()};
}

}  // namespace

asio::awaitable<void> serve_http1(std::shared_ptr<Connection> connection,
                                  beast::flat_buffer buffer) {
  Services& services = connection->services();
  for (;;) {
    http::request_parser<http::string_body> parser;
    // The length is checked after method and path, so the parser must not refuse it first.
    parser.body_limit(boost::none);
    connection->expire_after(header_timeout);
    connection->set_idle(true);  // a stop closes the connection while it waits for a head
    if (connection->stopping()) co_return;  // the stop came while the last reply went out
    if (!co_await read_whole_head(*connection, buffer)) co_return;
    if (has_folded_field(text_of(buffer))) {
      connection->set_idle(false);
      Reply refused = folded_field();
      log_reply(services, refused);
      if (co_await send(*connection, std::move(refused), Framing{})) co_await linger(*connection);
      co_return;
    }
    auto [head_error, head_size] =
        co_await http::async_read_header(connection->socket(), buffer, parser, as_tuple);
    connection->set_idle(false);
    if (head_error) {
      if (!is_malformed(head_error)) co_return;
      Reply bad_request{400, std::nullopt, ""};
      log_reply(services, bad_request);
      const bool sent = co_await send(*connection, std::move(bad_request), Framing{});
      if (sent) co_await linger(*connection);
      co_return;
    }

    const Head head = head_of(parser);
    const unsigned version = parser.get().version();
    bool keep_alive = parser.get().keep_alive();
    std::optional<Reply> reply;
    const auto verdict = judge_head(head, services.state->settings.telegram);
    if (std::holds_alternative<HealthCheck>(verdict)) {
      connection->suspend_timeout();
      reply = co_await answer_health(services);
      keep_alive = keep_alive && parser.is_done();
    } else if (const auto* refused = std::get_if<Reply>(&verdict)) {
      reply = *refused;
      keep_alive =
          keep_alive && parser.is_done();  // an unread body would pass for the next request
    } else {
      if (expects_continue(head)) {
        http::response<http::empty_body> go_on{http::status::continue_, version};
        connection->expire_after(write_timeout);
        auto [continue_error, continue_size] =
            co_await http::async_write(connection->socket(), go_on, as_tuple);
        if (continue_error) co_return;
      }
      parser.body_limit(max_body_size);
      connection->expire_after(body_timeout);
      auto [ec, n] = co_await http::async_read(connection->socket(), buffer, parser, as_tuple);
      if (ec == http::error::body_limit) {
        reply = body_too_large();
        keep_alive = false;
      } else if (ec && is_malformed(ec)) {
        reply = body_read_failed(ec.message());
        keep_alive = false;
      } else if (ec) {
        co_return;  // the peer left or took too long
      } else {
        connection->suspend_timeout();
        UpdateWriter::Cancel no_cancel;  // a reply always follows: the peer waits for it
        std::string body = std::move(parser.get().body());
        reply = co_await answer_body(services, std::move(body), std::move(no_cancel));
      }
    }

    // A stopping server says so in the reply (Connection: close) rather than drop the next
    // request.
    keep_alive = keep_alive && !connection->stopping();
    Reply answer = std::move(*reply);
    log_reply(services, answer);
    const Framing framing{version, keep_alive, parser.get().method() == http::verb::head};
    const bool sent = co_await send(*connection, std::move(answer), framing);
    if (!sent) co_return;
    if (!keep_alive) {
      co_await linger(*connection);
      co_return;
    }
  }
}

}  // namespace tolvane::httpd
