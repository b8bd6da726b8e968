// The webhook benchmark's own tools (bench/webhook/run): a load client that can give every
// request a new update_id (FIRST, FIRST + 1, ...), which h2load cannot, and a user and a
// command text of a workload; the server's handling of a new update called directly, one at a
// time, without HTTP, the database floor; idle connections held open for the memory figure; a
// market of price lists for /price; and a free loopback port for nginx.
//
//   bench_webhook load --port P --connections C --requests N --protocol h1|h2
//                      [--method GET|POST] [--body FILE] [--new-ids FIRST]
//                      [--workload start|price --users FIRST [--stocks N]]
//                      [--expect-method NAME] [--header "Name: value"]...
//   bench_webhook idle --port P --connections C --protocol h1|h2 --hold SECONDS
//   bench_webhook sql --database FILE --requests N [--repeat-check-only]
//   bench_webhook market --database FILE [--stocks N] [--days N]
//   bench_webhook port
//
// Workloads fill the body's {user}, {text} and {length} (its command's length, for the
// bot_command entity): `start` gives each connection new users in
// turn, each sending /start and then /help (a chat's next update goes only after the reply to
// its last, as Telegram does); `price` sends /price for a random one of the market's N stocks,
// its bare symbol or its full one, from one user per connection. With --expect-method a reply
// counts as an error unless it is 200 with an application/json body that calls that method.
//
// load and sql print one line of key=value figures; idle prints "ready" once every connection
// has had its reply, then holds them open.
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "db/db.hpp"
#include "http/client.hpp"
#include "kit/h2_client.hpp"
#include "kit/loopback.hpp"
#include "settings/settings.hpp"
#include "support/market_db.hpp"
#include "telegram/delivery.hpp"
#include "telegram/model/handle.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Headers = std::vector<std::pair<std::string, std::string>>;

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what);
}

// --- Figures -------------------------------------------------------------------------------

struct Figures {
  std::vector<std::uint32_t> latency_us;
  std::map<int, std::uint64_t> statuses;
  std::uint64_t errors = 0;      // requests without a reply, and unexpected replies
  std::uint64_t unexpected = 0;  // replies that were not what --expect-method asks for
  std::uint64_t reconnects = 0;  // connections the server closed after a reply
  std::uint64_t users = 0;       // the start workload: users who sent /start
  double seconds = 0;
  std::vector<std::uint64_t> sent;  // requests sent on each connection

  void print() {
    std::sort(latency_us.begin(), latency_us.end());
    const auto at = [&](double q) -> double {
      if (latency_us.empty()) return 0;
      const auto rank =
          static_cast<std::size_t>(std::ceil(q * static_cast<double>(latency_us.size())));
      return latency_us[std::max<std::size_t>(rank, 1) - 1] / 1000.0;
    };
    std::printf("requests=%zu errors=%llu seconds=%.3f rps=%.0f p50_ms=%.3f p99_ms=%.3f statuses=",
                latency_us.size(), static_cast<unsigned long long>(errors), seconds,
                static_cast<double>(latency_us.size()) / seconds, at(0.50), at(0.99));
    const char* separator = "";
    for (const auto& [status, count] : statuses) {
      std::printf("%s%d:%llu", separator, status, static_cast<unsigned long long>(count));
      separator = ",";
    }
    if (unexpected) std::printf(" unexpected=%llu", static_cast<unsigned long long>(unexpected));
    if (users) std::printf(" users=%llu", static_cast<unsigned long long>(users));
    if (reconnects) std::printf(" reconnects=%llu", static_cast<unsigned long long>(reconnects));
    std::printf("\n");
  }
};

// --- Connections ---------------------------------------------------------------------------

int connect_nonblocking(int port) {
  const int fd = tolvane::test::connect_loopback(port);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// One client connection with at most one request in flight.
class Connection {
 public:
  explicit Connection(int port) : fd_(connect_nonblocking(port)) {}
  virtual ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int fd() const { return fd_; }
  // The server said it closes the connection after the reply just read.
  bool closing() const { return closing_; }

  void send(const std::string& method, const Headers& headers, const std::string& body) {
    started_ = Clock::now();
    submit(method, headers, body);
    flush();
  }

  // Reads what has arrived. Returns the status once the reply is complete; throws when the
  // connection fails or the peer closes it.
  std::optional<int> on_readable() {
    std::optional<int> status;
    char buffer[16384];
    while (true) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        if (auto done = receive(buffer, static_cast<std::size_t>(n))) status = done;
        continue;
      }
      if (n == 0) {
        if (!status) fail("closed by the server");
        closing_ = true;  // closed right after a complete reply
        return status;
      }
      if (errno == EAGAIN) break;
      if (errno != EINTR) fail(std::string("read: ") + std::strerror(errno));
    }
    flush();
    return status;
  }

  void flush() {
    while (written_ < out_.size()) {
      const ssize_t n = ::write(fd_, out_.data() + written_, out_.size() - written_);
      if (n > 0) {
        written_ += static_cast<std::size_t>(n);
      } else if (errno == EAGAIN) {
        return;  // the rest goes when the socket is writable again
      } else if (errno != EINTR) {
        fail(std::string("write: ") + std::strerror(errno));
      }
    }
    out_.clear();
    written_ = 0;
  }

  // The last complete reply's Content-Type and body.
  const std::string& content_type() const { return content_type_; }
  const std::string& body() const { return body_; }

  std::uint32_t elapsed_us() const {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started_).count());
  }

 protected:
  virtual void submit(const std::string& method, const Headers& headers,
                      const std::string& body) = 0;
  virtual std::optional<int> receive(const char* data, std::size_t size) = 0;

  std::string out_;
  bool closing_ = false;
  std::string content_type_, body_;

 private:
  int fd_;
  std::size_t written_ = 0;
  Clock::time_point started_;
};

class Http1 final : public Connection {
 public:
  using Connection::Connection;

 private:
  void submit(const std::string& method, const Headers& headers, const std::string& body) override {
    out_ += method + " / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [name, value] : headers)
      out_.append(name).append(": ").append(value).append("\r\n");
    if (method != "GET") out_ += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out_ += "\r\n" + body;
  }

  std::optional<int> receive(const char* data, std::size_t size) override {
    in_.append(data, size);
    const auto head_end = in_.find("\r\n\r\n");
    if (head_end == std::string::npos) return std::nullopt;
    if (in_.compare(0, 9, "HTTP/1.1 ") != 0) fail("not an HTTP/1.1 reply");
    const int status = std::atoi(in_.c_str() + 9);
    std::size_t length = 0;
    const std::string head = tolvane::core::to_lower(std::string_view(in_).substr(0, head_end));
    if (const auto at = head.find("\r\ncontent-length:"); at != std::string::npos)
      length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
    else if (status != 204 && status != 304)
      fail("reply without Content-Length");  // this client reads no other framing
    closing_ = head.find("\r\nconnection: close") != std::string::npos;
    if (in_.size() < head_end + 4 + length) return std::nullopt;
    content_type_.clear();
    if (const auto at = head.find("\r\ncontent-type:"); at != std::string::npos) {
      const auto end = head.find("\r\n", at + 2);
      content_type_ = head.substr(at + 15, end - at - 15);
      content_type_.erase(0, content_type_.find_first_not_of(" \t"));
    }
    body_.assign(in_, head_end + 4, length);
    in_.erase(0, head_end + 4 + length);
    return status;
  }

  std::string in_;
};

class Http2 final : public Connection {
 public:
  using Connection::Connection;

 private:
  void submit(const std::string& method, const Headers& headers, const std::string& body) override {
    tolvane::test::H2Session::Fields fields;
    for (const auto& [name, value] : headers)
      fields.emplace_back(tolvane::core::to_lower(name), value);
    if (method != "GET") fields.emplace_back("content-length", std::to_string(body.size()));
    stream_ = session_.submit(method, "/", fields,
                              method == "GET" ? std::nullopt : std::optional<std::string>(body),
                              false, "127.0.0.1");
    if (stream_ < 0) fail("nghttp2_submit_request");
    pump();
  }

  std::optional<int> receive(const char* data, std::size_t size) override {
    if (!session_.feed(data, size)) fail("HTTP/2 protocol error");
    pump();  // settings acknowledgements and window updates
    const auto& response = session_.response(stream_);
    if (!response.closed) return std::nullopt;
    const int status = response.statuses.empty() ? 0 : std::atoi(response.statuses.back().c_str());
    content_type_ = response.content_type;
    body_ = response.body;
    session_.forget(stream_);
    closing_ = !session_.wants_read();  // after a GOAWAY
    return status;
  }

  void pump() {
    if (!session_.take_output(out_)) fail("HTTP/2 send error");
  }

  tolvane::test::H2Session session_;
  std::int32_t stream_ = 0;
};

// --- Options -------------------------------------------------------------------------------

struct Options {
  std::map<std::string, std::string> values;
  Headers headers;
  bool repeat_check_only = false;

  const std::string& get(const std::string& key) const {
    const auto found = values.find(key);
    if (found == values.end()) fail("--" + key + " is required");
    return found->second;
  }
  std::string get_or(const std::string& key, const std::string& fallback) const {
    const auto found = values.find(key);
    return found == values.end() ? fallback : found->second;
  }
  std::uint64_t number_or(const std::string& key, std::uint64_t fallback) const {
    return values.count(key) ? number(key) : fallback;
  }
  std::uint64_t number(const std::string& key) const {
    const std::string& text = get(key);
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size()) fail("--" + key + ": not a number");
    return n;
  }
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--repeat-check-only") {
      options.repeat_check_only = true;
    } else if (arg.rfind("--", 0) == 0 && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--header") {
        const auto colon = value.find(':');
        if (colon == std::string::npos) fail("--header wants \"Name: value\"");
        options.headers.emplace_back(value.substr(0, colon),
                                     value.substr(value.find_first_not_of(' ', colon + 1)));
      } else {
        options.values[arg.substr(2)] = value;
      }
    } else {
      fail("unexpected argument " + arg);
    }
  }
  return options;
}

using Factory = std::function<std::unique_ptr<Connection>()>;

Factory connection_factory(const Options& options) {
  const int port = static_cast<int>(options.number("port"));
  const std::string protocol = options.get("protocol");
  if (protocol == "h1") return [port] { return std::make_unique<Http1>(port); };
  if (protocol == "h2") return [port] { return std::make_unique<Http2>(port); };
  fail("--protocol is h1 or h2");
}

std::vector<std::unique_ptr<Connection>> open_connections(const Factory& open,
                                                          std::uint64_t count) {
  std::vector<std::unique_ptr<Connection>> connections;
  for (std::uint64_t i = 0; i < count; ++i) connections.push_back(open());
  return connections;
}

// --- Modes ---------------------------------------------------------------------------------

// The body of the k-th request, the nth one sent on connection `connection`.
using BodyOf =
    std::function<std::string(std::uint64_t k, std::size_t connection, std::uint64_t nth)>;
// Whether a complete reply is the one expected.
using Expected = std::function<bool(int status, const Connection&)>;

// Sends `requests` requests over the connections, each connection sending its next request when
// the reply to its last one is complete, until all are answered or `deadline` passes.
// A connection the server closes after a reply is replaced by a new one from `open`, as a
// client would do.
Figures drive(std::vector<std::unique_ptr<Connection>>& connections, const Factory& open,
              std::uint64_t requests, const std::string& method, const Headers& headers,
              const BodyOf& body_of, const Expected& expected, Clock::time_point deadline) {
  Figures figures;
  figures.latency_us.reserve(requests);
  const int poller = ::epoll_create1(EPOLL_CLOEXEC);
  std::uint64_t issued = 0, finished = 0, alive = connections.size();
  auto& sent = figures.sent;
  sent.assign(connections.size(), 0);
  const auto send_next = [&](std::size_t i) {
    if (issued < requests) connections[i]->send(method, headers, body_of(issued++, i, sent[i]++));
  };
  const auto start = Clock::now();
  const auto watch = [&](std::size_t i) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT | EPOLLET;
    event.data.u64 = i;
    ::epoll_ctl(poller, EPOLL_CTL_ADD, connections[i]->fd(), &event);
  };
  for (std::size_t i = 0; i < connections.size(); ++i) {
    watch(i);
    send_next(i);
  }
  std::vector<epoll_event> events(256);
  while (finished < requests && alive > 0 && Clock::now() < deadline) {
    const int n = ::epoll_wait(poller, events.data(), static_cast<int>(events.size()), 1000);
    for (int e = 0; e < n; ++e) {
      auto& connection = connections[events[e].data.u64];
      if (!connection) continue;
      try {
        if (const auto status = connection->on_readable()) {
          figures.latency_us.push_back(connection->elapsed_us());
          ++figures.statuses[*status];
          ++finished;
          if (expected && !expected(*status, *connection)) {
            if (figures.unexpected++ == 0)
              std::cerr << "bench_webhook: unexpected reply " << *status << " "
                        << connection->content_type() << ": " << connection->body().substr(0, 200)
                        << '\n';
            ++figures.errors;
          }
          if (connection->closing()) {
            connection = open();
            watch(events[e].data.u64);
            ++figures.reconnects;
          }
          send_next(events[e].data.u64);
        } else {
          connection->flush();
        }
      } catch (const std::exception& error) {
        std::cerr << "bench_webhook: " << error.what() << '\n';
        ++figures.errors;
        ++finished;  // its request in flight is lost
        connection.reset();
        --alive;
      }
    }
  }
  figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(poller);
  return figures;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces each {name} in `text` by its value.
std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [name, value] : values) {
    const std::string placeholder = "{" + name + "}";
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
      text.replace(at, placeholder.size(), value);
  }
  return text;
}

int load(const Options& options) {
  const auto open = connection_factory(options);
  auto connections = open_connections(open, options.number("connections"));
  const std::string method = options.get_or("method", "POST");
  const std::string body = options.values.count("body") ? read_file(options.get("body")) : "";
  const bool new_ids = options.values.count("new-ids") > 0;
  const std::uint64_t first_id = new_ids ? options.number("new-ids") : 0;
  if (new_ids && body.find("{update_id}") == std::string::npos)
    fail("--new-ids needs {update_id} in the body");
  const std::string workload = options.get_or("workload", "");
  if (workload != "" && workload != "start" && workload != "price")
    fail("--workload is start or price");
  if (!workload.empty() &&
      (body.find("{user}") == std::string::npos || body.find("{text}") == std::string::npos))
    fail("--workload needs {user} and {text} in the body");
  const std::uint64_t first_user = workload.empty() ? 0 : options.number("users");
  const std::uint64_t stocks = options.number_or("stocks", 300);
  if (stocks == 0) fail("--stocks: at least 1");
  std::mt19937_64 random(first_id ^ first_user);
  const BodyOf body_of = [&](std::uint64_t k, std::size_t connection, std::uint64_t nth) {
    std::vector<std::pair<std::string, std::string>> values;
    if (new_ids) values.emplace_back("update_id", std::to_string(first_id + k));
    if (workload == "start") {
      // Each connection's users are its own: its nth request is from its (nth / 2)th user.
      values.emplace_back("user", std::to_string(first_user + connection * 1'000'000 + nth / 2));
      values.emplace_back("text", nth % 2 == 0 ? "/start" : "/help");
    } else if (workload == "price") {
      const auto stock = static_cast<std::size_t>(random() % stocks);
      std::string symbol = tolvane::test::symbol_of(stock);
      if (random() % 2 == 0) symbol.resize(symbol.find('.'));  // the bare form
      values.emplace_back("user", std::to_string(first_user + connection));
      values.emplace_back("text", "/price " + symbol);
    }
    if (!workload.empty()) {  // the bot_command entity's span: the text's first word
      const std::string& text = values.back().second;
      values.emplace_back("length", std::to_string(std::min(text.find(' '), text.size())));
    }
    return values.empty() ? body : fill(body, values);
  };
  Expected expected;
  if (options.values.count("expect-method")) {
    const std::string call = "\"method\":\"" + options.get("expect-method") + "\"";
    expected = [call](int status, const Connection& connection) {
      return status == 200 && connection.content_type().rfind("application/json", 0) == 0 &&
             connection.body().find(call) != std::string::npos;
    };
  }
  const auto deadline = Clock::now() + std::chrono::seconds(options.number_or("timeout", 300));
  auto figures = drive(connections, open, options.number("requests"), method, options.headers,
                       body_of, expected, deadline);
  if (workload == "start")
    for (const auto n : figures.sent) figures.users += (n + 1) / 2;
  figures.print();
  return figures.errors == 0 ? 0 : 1;
}

int idle(const Options& options) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  const auto count = options.number("connections");
  const auto open = connection_factory(options);
  auto connections = open_connections(open, count);
  // One request on each, so the server has set up everything a live connection holds.
  const auto figures = drive(
      connections, open, count, "GET", {},
      [](std::uint64_t, std::size_t, std::uint64_t) { return std::string(); }, {},
      Clock::now() + std::chrono::seconds(60));
  if (figures.latency_us.size() != count) fail("not every connection was answered");
  std::cout << "ready " << count << std::endl;
  std::this_thread::sleep_for(std::chrono::seconds(options.number("hold")));
  return 0;
}

// The server's own handling of a new update without a command (checking and remembering the
// id), called one after another on one pool, each in its own transaction: the floor that the
// server's group commit is measured against.
int sql(const Options& options) {
  auto pool = tolvane::db::connect(options.get("database"));
  if (!pool) fail(pool.error().message);
  const tolvane::settings::TelegramSettings telegram;  // no command: nothing is queued
  const auto handle = [&](std::uint32_t update_id) {
    auto transaction = tolvane::db::start_transaction(**pool);
    if (!transaction) fail(transaction.error().one_line());
    tolvane::telegram::model::Req update;
    update.update_id = update_id;
    const tolvane::telegram::model::Handling handling{telegram, tolvane::date::today(),
                                                      tolvane::telegram::model::now_seconds()};
    auto handled =
        tolvane::telegram::model::handle_update(*transaction, update, std::nullopt, handling);
    if (!handled) fail(handled.error().one_line());
    if (auto committed = tolvane::db::commit_transaction(std::move(*transaction)); !committed)
      fail(committed.error().one_line());
  };
  // Only the check runs for a repeat: store one id, then send it again and again.
  const bool repeats = options.repeat_check_only;
  // Every id handled stays for 48 hours: new ones start above the largest stored.
  const auto largest = (*pool)->one("SELECT coalesce(max(last_id), 0) FROM telegram_update", {},
                                    [](const tolvane::db::Row& row) { return row.integer(0); });
  if (!largest) fail(largest.error().message);
  const auto first = static_cast<std::uint32_t>(*largest + 1);
  if (repeats) handle(first);

  Figures figures;
  const auto requests = options.number("requests");
  figures.latency_us.reserve(requests);
  const auto start = Clock::now();
  for (std::uint64_t k = 0; k < requests; ++k) {
    const auto begun = Clock::now();
    handle(repeats ? first : first + static_cast<std::uint32_t>(k));
    figures.latency_us.push_back(static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begun).count()));
  }
  figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  figures.statuses[0] = requests;
  figures.print();
  return 0;
}

// A database whose schema `tolvane` made, holding a market of price lists for /price.
int market(const Options& options) {
  auto pool = tolvane::db::connect(options.get("database"));
  if (!pool) fail(pool.error().message);
  tolvane::test::MarketShape shape;
  shape.stocks = options.number_or("stocks", shape.stocks);
  shape.days = options.number_or("days", shape.days);
  const auto start = Clock::now();
  tolvane::test::make_market(**pool, shape);
  std::printf("market of %zu stocks over %zu days made in %.1f s\n", shape.stocks, shape.days,
              std::chrono::duration<double>(Clock::now() - start).count());
  return 0;
}

int free_port() {
  std::cout << tolvane::test::free_port() << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    const Options options = parse(argc, argv);
    if (mode == "load") return load(options);
    if (mode == "idle") return idle(options);
    if (mode == "sql") return sql(options);
    if (mode == "market") return market(options);
    if (mode == "port") return free_port();
    std::cerr
        << "usage: bench_webhook load|idle|sql|market|port [options] (see the source's header)\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "bench_webhook " << mode << ": " << error.what() << '\n';
    return 1;
  }
}
