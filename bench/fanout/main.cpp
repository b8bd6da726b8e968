// The two programs of the fan-out benchmark, in one executable:
//
//   bench_fanout standin DIR STOCKS
//     A TLS stand-in of the exchange and of the Bot API on loopback, with a certificate for
//     127.0.0.1 made on the spot (DIR/cert.pem, also the CA bundle for SSL_CERT_FILE). Writes
//     its port to DIR/port and serves until killed:
//       POST /api/list_by_market_cap   STOCKS generated stocks
//       POST /api/allSectors           the two market indices
//       POST /bot.../sendMediaGroup    Telegram's reply: one Message per document, each naming
//                                      its file_id; the parts of the first are saved
//                                      (DIR/parts, DIR/part-NAME) for curl to send the same
//       GET  /stats                    "sends FIRST_NS LAST_NS BYTES": Bot API calls so far, the
//                                      steady-clock times at which the first and last arrived,
//                                      and the bytes of their bodies
//       POST /reset                    forgets the sends counted so far
//
//   bench_fanout relay PORT_FILE TARGET_PORT DELAY_MS
//     Listens on loopback (port written to PORT_FILE) and relays each connection to
//     127.0.0.1:TARGET_PORT, holding every chunk DELAY_MS in each direction; a new connection
//     first waits one round trip (2 x DELAY_MS), as a TCP handshake over such a link would.
//     (The kernel here has no netem.)
//
//   bench_fanout port
//     Prints a loopback port free a moment ago, for the nginx the script starts.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kit/certificate.hpp"
#include "kit/exchange.hpp"
#include "kit/loopback.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Telegram's reply to a media group: one sent Message per document of the "media" array.
std::string sent_reply(const std::string& media) {
  std::string result;
  std::size_t documents = 0;
  for (auto at = media.find("\"type\""); at != std::string::npos;
       at = media.find("\"type\"", at + 1)) {
    if (documents++ > 0) result += ",";
    const std::string number = std::to_string(documents);
    result += R"({"message_id":)" + number + R"(,"document":{"file_id":"BQACAgUAAxkDAAIB)" +
              number + R"("}})";
  }
  return R"({"ok":true,"result":[)" + result + "]}";
}

std::int64_t nanoseconds(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The parts of the first send, for curl to send the same form: DIR/parts lists them in the
// order sent ("name<TAB>file name<TAB>content type"), DIR/part-NAME holds each value.
void save_parts(const std::string& dir, const httplib::Request& req) {
  std::vector<std::string> order = {"chat_id", "parse_mode"};
  for (const auto& [name, part] : req.files) {
    if (name.starts_with("file")) order.push_back(name);
  }
  order.push_back("media");
  std::ofstream list(dir + "/parts");
  for (const auto& name : order) {
    const auto found = req.files.find(name);
    if (found == req.files.end()) continue;
    std::ofstream(std::filesystem::path(dir) / ("part-" + name), std::ios::binary)
        << found->second.content;
    list << name << '\t' << found->second.filename << '\t' << found->second.content_type << '\n';
  }
}

int stand_in(const std::string& dir, int stocks) {
  const auto files = tolvane::test::make_certificate(dir);
  httplib::SSLServer server(files.certificate.c_str(), files.key.c_str());
  server.set_keep_alive_max_count(1000000);
  server.set_keep_alive_timeout(60);
  // A kept connection holds a thread: room for every client's (curl's 8, ours, the exchange's,
  // the script's own calls) at once.
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  // Otherwise Nagle's algorithm holds the reply's second write for the client's delayed ACK.
  server.set_tcp_nodelay(true);
  const std::string stocks_body = tolvane::test::market_cap_reply(stocks);
  std::mutex mutex;
  long sends = 0;
  long long bytes = 0;
  Clock::time_point first, last;
  bool saved = false;

  server.Post("/api/list_by_market_cap", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(stocks_body, "application/json");
  });
  server.Post("/api/allSectors", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(tolvane::test::sectors_reply()), "application/json");
  });
  server.Post(
      R"(/bot[^/]+/sendMediaGroup)", [&](const httplib::Request& req, httplib::Response& res) {
        const auto now = Clock::now();
        std::lock_guard lock(mutex);
        if (sends++ == 0) first = now;
        last = now;
        bytes += static_cast<long long>(req.get_header_value<std::uint64_t>("Content-Length"));
        if (!saved) save_parts(dir, req);
        saved = true;
        const auto media = req.files.find("media");
        res.set_content(sent_reply(media == req.files.end() ? "" : media->second.content),
                        "application/json");
      });
  server.Get("/stats", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex);
    res.set_content(std::to_string(sends) + " " + std::to_string(nanoseconds(first)) + " " +
                        std::to_string(nanoseconds(last)) + " " + std::to_string(bytes),
                    "text/plain");
  });
  server.Post("/reset", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex);
    sends = 0;
    bytes = 0;
    res.set_content("", "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::ofstream(dir + "/port") << port << "\n";
  return server.listen_after_bind() ? 0 : 1;
}

// One direction of a relayed connection: chunks are read as they come and written DELAY
// after they arrived, so a burst is not slowed more than one chunk.
void pump(int from, int to, Clock::duration delay) {
  struct Chunk {
    Clock::time_point due;
    std::string bytes;
  };
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Chunk> queue;
  bool ended = false;
  std::thread writer([&] {
    for (;;) {
      Chunk chunk;
      {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return !queue.empty() || ended; });
        if (queue.empty()) break;
        chunk = std::move(queue.front());
        queue.pop_front();
      }
      std::this_thread::sleep_until(chunk.due);
      std::string_view rest = chunk.bytes;
      while (!rest.empty()) {
        const ssize_t n = ::send(to, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
    }
    ::shutdown(to, SHUT_WR);
  });
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    std::lock_guard lock(mutex);
    queue.push_back({Clock::now() + delay, std::string(buffer, static_cast<std::size_t>(n))});
    ready.notify_one();
  }
  {
    std::lock_guard lock(mutex);
    ended = true;
    ready.notify_one();
  }
  writer.join();
}

int listen_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 128) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

int relay(const std::string& port_file, int target_port, int delay_ms) {
  int port = 0;
  const int listener = listen_loopback(port);
  if (listener < 0) return 1;
  std::ofstream(port_file) << port << "\n";
  const auto delay = std::chrono::milliseconds(delay_ms);
  for (;;) {
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::thread([client, target_port, delay] {
      const int one = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ::setsockopt(upstream, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(target_port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // The handshake's round trip: SYN out, SYN-ACK back.
      std::this_thread::sleep_for(2 * delay);
      if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        std::thread back([&] { pump(upstream, client, delay); });
        pump(client, upstream, delay);
        back.join();
      }
      ::close(upstream);
      ::close(client);
    }).detach();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "standin") return stand_in(args[1], std::stoi(args[2]));
  if (args.size() == 4 && args[0] == "relay") {
    return relay(args[1], std::stoi(args[2]), std::stoi(args[3]));
  }
  if (args.size() == 1 && args[0] == "port") {
    std::printf("%d\n", tolvane::test::free_port());
    return 0;
  }
  std::fprintf(stderr,
               "usage: bench_fanout standin DIR STOCKS\n"
               "       bench_fanout relay PORT_FILE TARGET_PORT DELAY_MS\n"
               "       bench_fanout port\n");
  return 2;
}
