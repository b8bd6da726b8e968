// Benchmark: decoding a 300-stock list_by_market_cap reply and building its prices CSV,
// beside the time of one loopback HTTP round trip through the same client.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cse/client.hpp"
#include "cse/csv.hpp"
#include "cse/decode.hpp"
#include "http/client.hpp"
#include "json/reader.hpp"
#include "kit/exchange.hpp"
#include "kit/loopback.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tolvane;

template <class F>
double microseconds_per_call(int calls, F f) {
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) f();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
}

// A minimal HTTP/1.1 server on loopback answering every request with `body`, one request
// per connection (the client opens a fresh connection per call anyway).
class LoopbackServer {
 public:
  explicit LoopbackServer(std::string body)
      : body_(std::move(body)),
        fd_(test::listening_loopback_socket(64)),
        port_(test::local_port(fd_)),
        thread_([this] { serve(); }) {}
  ~LoopbackServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  void serve() {
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
    while (!stop_) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string request;
      char buffer[4096];
      // The requests here carry no body (POST without content), so the headers are all.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      for (std::size_t sent = 0; sent < reply.size();) {
        const ssize_t n = ::write(client, reply.data() + sent, reply.size() - sent);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::close(client);
    }
  }

  std::string body_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
  const std::string reply = test::market_cap_reply(300);

  auto check = cse::decode_stock_list(reply);
  if (!check || check->stocks.size() != 300) {
    std::fprintf(stderr, "bench: the generated reply does not decode\n");
    return 1;
  }
  const std::string csv = cse::build_prices_csv(check->stocks);

  const double decode_us = microseconds_per_call(calls, [&] {
    auto list = cse::decode_stock_list(reply);
    if (!list) std::abort();
  });
  const double parse_us = microseconds_per_call(calls, [&] {
    if (!json::parse(reply)) std::abort();
  });
  const double csv_us = microseconds_per_call(calls, [&] {
    if (cse::build_prices_csv(check->stocks).size() != csv.size()) std::abort();
  });

  LoopbackServer small("{}");
  LoopbackServer exchange(reply);
  const int trips = std::max(1, calls / 5);
  const double trip_us = microseconds_per_call(trips, [&] {
    if (!http::post(small.url("/api/ping"))) std::abort();
  });
  const settings::CseSettings cse{exchange.url("/api/"), "http://127.0.0.1/"};
  const double fetch_us = microseconds_per_call(trips, [&] {
    if (!cse::get_market_cap_data(cse, {})) std::abort();
  });

  std::printf("reply: 300 stocks, %zu bytes; prices CSV: %zu bytes\n", reply.size(), csv.size());
  std::printf("decode:            %8.1f us per reply  (%.1f MB/s)\n", decode_us,
              static_cast<double>(reply.size()) / decode_us);
  std::printf("  of which parsing: %8.1f us\n", parse_us);
  std::printf("build_prices_csv:  %8.1f us per list\n", csv_us);
  std::printf("decode + CSV:      %8.1f us\n", decode_us + csv_us);
  std::printf("loopback round trip, 2-byte reply (fresh curl handle): %8.1f us\n", trip_us);
  std::printf("get_market_cap_data over loopback (round trip + decode): %8.1f us\n", fetch_us);
  std::printf("decode + CSV = %.2f loopback round trips\n", (decode_us + csv_us) / trip_us);
  return 0;
}
