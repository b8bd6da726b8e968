// Stand-in of the exchange and of the Bot API for the daily-run benchmark: one loopback HTTP/1.1
// server, one request per connection, answering at once so that what is measured is the client.
//
//   bench_daily-run DIR STOCKS
//
// Prints the port it listens on, then serves until killed:
//   POST /api/list_by_market_cap   STOCKS generated stocks
//   POST /api/allSectors           the two market indices among sector indices
//   POST /bot.../sendMediaGroup    {"ok":true,...}; the first body and its Content-Type are
//                                  saved as DIR/body and DIR/content-type for replaying
//   GET  /stats                    "sends FIRST_NS LAST_NS": Bot API calls so far and the
//                                  steady-clock times at which the first and last were accepted
//   POST /reset                    forgets the sends counted so far
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>
#include <string_view>

#include "core/text.hpp"
#include "kit/exchange.hpp"
#include "kit/loopback.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view sent_reply = R"({"ok":true,"result":[]})";

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         tolvane::core::iequals(text.substr(0, prefix.size()), prefix);
}

// The value of header `name` (lower case) in the header block, empty when absent.
std::string header(std::string_view head, std::string_view name) {
  std::size_t at = head.find("\r\n");
  while (at != std::string_view::npos && at + 2 < head.size()) {
    const std::size_t start = at + 2;
    const std::size_t end = head.find("\r\n", start);
    std::string_view line = head.substr(start, end - start);
    if (starts_with_ci(line, name) && line.size() > name.size() && line[name.size()] == ':') {
      line.remove_prefix(name.size() + 1);
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      return std::string(line);
    }
    at = end;
  }
  return {};
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void reply(int fd, std::string_view body) {
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out += body;
  write_all(fd, out);
}

// Reads one request (head and Content-Length body); false when the peer went away.
bool read_request(int fd, std::string& head, std::string& body) {
  std::string data;
  char buffer[65536];
  std::size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(n));
    head_end = data.find("\r\n\r\n");
  }
  head = data.substr(0, head_end + 2);
  body = data.substr(head_end + 4);
  if (header(head, "expect") == "100-continue") write_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
  const std::size_t length = std::strtoull(header(head, "content-length").c_str(), nullptr, 10);
  while (body.size() < length) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    body.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DIR STOCKS\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const std::string stocks = tolvane::test::market_cap_reply(std::atoi(argv[2]));

  int listener = -1;
  try {
    listener = tolvane::test::listening_loopback_socket();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "stand-in: %s\n", error.what());
    return 1;
  }
  const int yes = 1;
  std::printf("%d\n", tolvane::test::local_port(listener));
  std::fflush(stdout);

  long sends = 0;
  Clock::time_point first{}, last{};
  bool saved = false;
  std::string head, body;
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const auto accepted = Clock::now();
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    if (read_request(fd, head, body)) {
      const std::string_view line(head.data(), head.find("\r\n"));
      if (line.find(" /api/list_by_market_cap ") != std::string_view::npos) {
        reply(fd, stocks);
      } else if (line.find(" /api/allSectors ") != std::string_view::npos) {
        reply(fd, tolvane::test::sectors_reply());
      } else if (line.find("/sendMediaGroup") != std::string_view::npos) {
        if (sends++ == 0) first = accepted;
        last = accepted;
        if (!saved) {
          std::ofstream(dir + "/body", std::ios::binary) << body;
          std::ofstream(dir + "/content-type") << header(head, "content-type");
          saved = true;
        }
        reply(fd, sent_reply);
      } else if (line.starts_with("GET /stats ")) {
        reply(fd, std::to_string(sends) + " " + std::to_string(first.time_since_epoch().count()) +
                      " " + std::to_string(last.time_since_epoch().count()));
      } else if (line.starts_with("POST /reset ")) {
        sends = 0;
        reply(fd, "{}");
      } else {
        write_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      }
    }
    ::close(fd);
  }
}
