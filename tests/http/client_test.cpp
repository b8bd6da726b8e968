/*
 * Tests http::post against loopback servers. It covers form and multipart bodies, error codes and
 * messages that leave out the URL path, and connection reuse both by default and through a Session
 * shared by threads. It also covers the CA bundle taken from Options rather than the environment,
 * the reply size limit, the connect, no-progress and request time-outs, and status_text. StandIn
 * records each request and counts connections. StuckServer provides servers that never complete a
 * reply.
 */
#include "http/client.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/text.hpp"
#include "kit/certificate.hpp"
#include "kit/loopback.hpp"
#include "kit/stand_in.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace tolvane::http {
namespace {

using test::RecordedPart;
using test::RecordedRequest;
using test::StandIn;

// A loopback server answering every request with a teapot page.
class Echo {
 public:
  std::string url(const std::string& path) const { return server_.url(path); }
  // The last request it saw.
  RecordedRequest last() const {
    // An empty record throws, so a test whose request never arrived fails instead of reading past
    // the end.
    const auto requests = server_.requests();
    if (requests.empty()) throw std::runtime_error("no request arrived");
    return requests.back();
  }

 private:
  StandIn server_{[](const RecordedRequest&) {
    // Status 418 comes back as a reply rather than an error: post reports non-2xx statuses as
    // values.
    return StandIn::Reply{418, "<html>teapot</html>", "text/html"};
  }};
};

TEST(HttpPost, SendsAnOrderedUrlencodedForm) {
  Echo echo;
  auto reply = post(echo.url("/api/getFinancialAnnouncement"),
                    Form{{"toDate", "2026-01-15"}, {"sym bol", "A&B=C.N0000/é"}});
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->status, 418);
  EXPECT_EQ(reply->body, "<html>teapot</html>");
  EXPECT_EQ(echo.last().header("Content-Type"), "application/x-www-form-urlencoded");
  // Fields keep their given order. A space becomes +, while &, = and / are percent-encoded, as are
  // the bytes of the non-ASCII letter.
  EXPECT_EQ(echo.last().body, "toDate=2026-01-15&sym+bol=A%26B%3DC.N0000%2F%C3%A9");
}

TEST(HttpPost, WithoutBodySendsNoContentType) {
  Echo echo;
  ASSERT_TRUE(post(echo.url("/api/list_by_market_cap")));
  EXPECT_EQ(echo.last().path, "/api/list_by_market_cap");
  const auto headers = echo.last().headers;
  // Header names are compared case-insensitively, so no spelling of Content-Type may appear.
  EXPECT_TRUE(std::none_of(headers.begin(), headers.end(), [](const auto& header) {
    return core::iequals(header.first, "Content-Type");
  }));
  EXPECT_EQ(echo.last().body, "");
}

TEST(HttpPost, SendsMultipartPartsWithFileNamesAndTypes) {
  Echo echo;
  ASSERT_TRUE(
      post(echo.url("/x"), Multipart{{"chat_id", "42", "", ""},
                                     {"file1", std::string("a\0b", 3), "prices.csv", "text/csv"}}));
  const std::vector<RecordedPart> expected{
      {"chat_id", "42", "", ""},
      {"file1", std::string("a\0b", 3), "prices.csv", "text/csv"},
  };
  EXPECT_EQ(echo.last().parts, expected);
}

TEST(HttpPost, TransportErrorsNeverShowThePath) {
  std::string url =
      "http://127.0.0.1:" + std::to_string(test::refused_port()) + "/bot123:SECRET/sendMessage";
  auto reply = post(url);
  ASSERT_FALSE(reply);
  // The refused connection yields the code http::connect. Its message names the host, but the path
  // after it is left out.
  EXPECT_EQ(reply.error().code, "http::connect");
  EXPECT_NE(reply.error().message.find("Failed to connect to 127.0.0.1"), std::string::npos)
      << reply.error().message;
  EXPECT_EQ(reply.error().message.find("SECRET"), std::string::npos);

  // An unsupported scheme also fails, and its message leaves out the path too.
  auto bad = post("ftp://127.0.0.1/bot123:SECRET/x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message.find("SECRET"), std::string::npos) << bad.error().message;
}

TEST(HttpPost, KeepsOneConnectionForConsecutiveRequests) {
  test::StandIn server([](const test::RecordedRequest&) { return test::Reply{200, "{}"}; });
  for (int i = 0; i < 200; ++i) {
    auto reply =
        post(server.url("/bot1:a/sendMessage"), Multipart{{"chat_id", std::to_string(i), "", ""}});
    ASSERT_TRUE(reply) << reply.error().message;
    ASSERT_EQ(reply->status, 200);
  }
  EXPECT_EQ(server.requests().size(), 200u);
  // 200 posts without a Session share one connection, so plain post keeps its connection between
  // calls.
  EXPECT_EQ(server.connections(), 1u);
}

TEST(HttpPost, TrustsTheCaBundleItIsGiven) {
  test::TempDir dir;
  const auto files = test::make_certificate(dir.path());
  httplib::SSLServer server(files.certificate.c_str(), files.key.c_str());
  // The high keep-alive count stops the server closing the connection between requests, which
  // would give them different client ports.
  server.set_keep_alive_max_count(100000);
  std::mutex mutex;
  std::set<int> ports;
  server.Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    ports.insert(req.remote_port);
    res.set_content("{}", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/bot1:a/sendMessage";

  // Whatever the environment says: the bundle is what the caller passes.
  test::EnvGuard env;
  // Both variables point at the right certificate, yet post without a bundle fails its certificate
  // check. Reading the environment is left to ca_bundle_from_environment.
  env.set("CURL_CA_BUNDLE", files.certificate.string());
  env.set("SSL_CERT_FILE", files.certificate.string());
  auto untrusted = post(url);
  ASSERT_FALSE(untrusted);
  EXPECT_NE(untrusted.error().message.find("certificate"), std::string::npos)
      << untrusted.error().message;

  // Options holds the time-outs first and the CA bundle file second.
  const Options trusting{Timeouts{}, files.certificate.string()};
  for (int i = 0; i < 3; ++i) {
    auto reply = post(url, {}, trusting);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->status, 200);
  }
  // stop makes listen_after_bind return, so the join can finish.
  server.stop();
  thread.join();
  // The same bundle each time, so the requests reuse the connection.
  EXPECT_EQ(ports.size(), 1u);
}

TEST(HttpSession, RequestsOfSeveralThreadsShareItsConnections) {
  // in_flight counts requests being handled right now; most keeps the highest count seen.
  std::atomic<int> in_flight = 0;
  std::atomic<int> most = 0;
  StandIn server([&](const RecordedRequest& request) {
    const int now = ++in_flight;
    int seen = most.load();
    // The compare-exchange loop raises most to now unless another thread has already stored a
    // value at least as high.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // Each request is held for 50 ms, so requests from the four threads overlap in the handler.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    --in_flight;
    return StandIn::Reply{200, request.body, "text/plain"};
  });
  Options options;
  options.session = Session::create();
  // One at a time: the session's one kept connection serves them all.
  for (int i = 0; i < 3; ++i) {
    auto reply = post(server.url("/one"), Form{{"n", std::to_string(i)}}, options);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->body, "n=" + std::to_string(i));
  }
  EXPECT_EQ(server.connections(), 1u);
  // Four at once from four threads: each its own reply, all of them in flight together.
  std::vector<std::thread> threads;
  std::vector<std::string> bodies(4);
  for (int i = 0; i < 4; ++i) {
    // i is captured by value, and each thread writes only its own element of bodies.
    threads.emplace_back([&, i] {
      auto reply = post(server.url("/many"), Form{{"t", std::to_string(i)}}, options);
      bodies[i] = reply ? reply->body : reply.error().message;
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bodies[i], "t=" + std::to_string(i));
  // A peak of 4 shows the session does not queue requests behind its single connection. Up to four
  // connections may exist, since the kept one can serve one of them.
  EXPECT_EQ(most.load(), 4);
  EXPECT_LE(server.connections(), 4u);
}

TEST(HttpSession, ATransportFailureIsReportedAsWithoutOne) {
  // Timeouts starts with the connect limit, here 500 ms.
  Options options{Timeouts{std::chrono::milliseconds(500)}};
  options.session = Session::create();
  const int port = test::refused_port();
  auto reply = post("http://127.0.0.1:" + std::to_string(port) + "/bot1:secret/x", {}, options);
  ASSERT_FALSE(reply);
  // With a session, a refused connection still gives connect_failed_code, and the path is still
  // left out.
  EXPECT_EQ(reply.error().code, connect_failed_code);
  EXPECT_EQ(reply.error().message.find("secret"), std::string::npos);
}

// CURL_CA_BUNDLE wins over SSL_CERT_FILE. An empty value counts as unset, and with neither set the
// result is empty.
TEST(HttpPost, TheEnvironmentNamesTheCaBundleAsCurlAndOpenSslUsersExpect) {
  const struct {
    const char* curl;
    const char* ssl;
    std::string bundle;
  } cases[] = {
      {nullptr, nullptr, ""},
      {nullptr, "/ssl.pem", "/ssl.pem"},
      {"/curl.pem", nullptr, "/curl.pem"},
      {"/curl.pem", "/ssl.pem", "/curl.pem"},
      {"", "/ssl.pem", "/ssl.pem"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bundle);
    test::EnvGuard env;
    env.unset("CURL_CA_BUNDLE");
    env.unset("SSL_CERT_FILE");
    if (c.curl) env.set("CURL_CA_BUNDLE", c.curl);
    if (c.ssl) env.set("SSL_CERT_FILE", c.ssl);
    EXPECT_EQ(ca_bundle_from_environment(), c.bundle);
  }
}

TEST(HttpPost, AReplyPastTheSizeLimitFailsAndOneWithinPasses) {
  using Framing = test::Generated::Framing;
  // Each framing is tried both exactly at the 65536-byte limit, which passes, and one byte past
  // it, which fails with http::post. A limit of whole megabytes is reported in MB, and a limit of
  // 0 lets a 3 MiB reply through.
  constexpr std::size_t limit = 64 * 1024;
  const struct {
    const char* name;
    Framing framing;
    std::size_t size;
    std::size_t limit;
    const char* message;  // null: the reply is read
  } rows[] = {
      {"announced, at the limit", Framing::Length, limit, limit, nullptr},
      {"announced, one byte past", Framing::Length, limit + 1, limit,
       "Size limit: the reply is larger than 65536 bytes"},
      {"chunked, at the limit", Framing::Chunked, limit, limit, nullptr},
      {"chunked, one byte past", Framing::Chunked, limit + 1, limit,
       "Size limit: the reply is larger than 65536 bytes"},
      {"limit in whole megabytes", Framing::Chunked, 3 * 1024 * 1024, 2 * 1024 * 1024,
       "Size limit: the reply is larger than 2 MB"},
      {"no limit", Framing::Chunked, 3 * 1024 * 1024, 0, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    StandIn server([&](const RecordedRequest&) {
      StandIn::Reply reply{200};
      reply.generated = test::Generated{row.size, row.framing};
      return reply;
    });
    Options options;
    options.reply_limit = row.limit;
    auto reply = post(server.url("/bot1:SECRET/x"), {}, options);
    if (!row.message) {
      ASSERT_TRUE(reply) << reply.error().message;
      EXPECT_EQ(reply->status, 200);
      EXPECT_EQ(reply->body, std::string(row.size, 'x'));
      continue;
    }
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code, "http::post");
    EXPECT_EQ(reply.error().message, row.message);
  }
}

// Far past the limit, the sender sees the request end: the client stopped reading at the limit
// (announced: before the body), never holding the whole body.
TEST(HttpPost, AReplyFarPastTheSizeLimitIsNotReadWhole) {
  using Framing = test::Generated::Framing;
  // 33 MiB against a 1 MiB limit: the sender can only finish if the client reads everything.
  constexpr std::size_t size = 33 * 1024 * 1024;
  for (const Framing framing : {Framing::Length, Framing::Chunked}) {
    SCOPED_TRACE(framing == Framing::Length ? "announced" : "chunked");
    const test::Generated generated{size, framing};
    // The 2 MiB follow-up reply is larger than the 1 MiB limit, so it passes only if the limit no
    // longer applies.
    const test::Generated after{2 * 1024 * 1024, framing};
    StandIn server([&](const RecordedRequest& request) {
      StandIn::Reply reply{200};
      reply.generated = request.path == "/big" ? generated : after;
      return reply;
    });
    Options options;
    options.reply_limit = 1024 * 1024;
    auto reply = post(server.url("/big"), {}, options);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, "Size limit: the reply is larger than 1 MB");
    // wait blocks until the sender stops. BrokenOff, with fewer bytes sent than the size, shows
    // the client closed the connection early.
    EXPECT_EQ(generated.progress->wait(), test::Generated::Progress::End::BrokenOff);
    EXPECT_LT(generated.progress->sent(), size);
    // The handle that was cut off serves the next request, with no limit left on it.
    auto next = post(server.url("/after"));
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ(next->body.size(), after.size);
  }
}

TEST(HttpStatusText, NamesTheCodeAndItsReasonPhrase) {
  const struct {
    long status;
    const char* text;
  } rows[] = {
      {200, "200 OK"},
      {302, "302 Found"},
      {404, "404 Not Found"},
      {429, "429 Too Many Requests"},
      {503, "503 Service Unavailable"},
      {418, "418"},
      {599, "599"},
  };
  // Codes without a known reason phrase, such as 418 and 599, are given as the bare number.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.status);
    EXPECT_EQ(status_text(row.status), row.text);
  }
}

// A loopback TCP server that accepts and then either stays silent or answers one byte at a
// time, never finishing; or, not accepting, lets its backlog fill so that connecting hangs.
class StuckServer {
 public:
  // Silent accepts and never writes. Trickle announces a body and sends one byte every 100 ms.
  // Unaccepted leaves connections in the backlog and never accepts.
  enum class Mode { Silent, Trickle, Unaccepted };

  explicit StuckServer(Mode mode) : mode_(mode) {
    // The listening socket is bound to port 0 so the kernel picks a free port, which getsockname
    // then reads back into address. The backlog is 0.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 0) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("StuckServer: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    if (mode_ == Mode::Unaccepted) {
      // Fill the accept queue; later connection attempts get no answer at all.
      for (int i = 0; i < 4; ++i) {
        // The fillers are non-blocking, so connect returns at once while their handshakes finish
        // in the background.
        int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        (void)::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers_.push_back(client);
      }
      // Only once a filler's handshake is done is the queue full; before that the client
      // under test could still take the place.
      std::vector<pollfd> connecting;
      // poll returns once any one filler becomes writable, or after 2 s.
      for (int filler : fillers_) connecting.push_back({filler, POLLOUT, 0});
      (void)::poll(connecting.data(), connecting.size(), 2000);
      return;
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~StuckServer() {
    // stop_ ends the serve loop; shutdown wakes a serve thread still blocked in accept, so the
    // join can return.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    for (int fd : fillers_) ::close(fd);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/bot1:SECRET/x"; }

 private:
  void serve() {
    // Only one client is ever accepted. Silent and Trickle differ only in what is sent to it.
    int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    if (mode_ == Mode::Trickle) {
      // The head announces a million bytes, and no more than one byte per 100 ms ever follows, so
      // the reply never completes.
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n";
      (void)::send(client, head.data(), head.size(), MSG_NOSIGNAL);
    }
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (mode_ == Mode::Trickle) (void)::send(client, "x", 1, MSG_NOSIGNAL);
    }
    ::close(client);
  }

  Mode mode_;
  int fd_ = -1;
  int port_ = 0;
  // stop_ is atomic because the destructor's thread sets it while the serve thread reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<int> fillers_;
};

// Timeouts holds the connect, no-progress and request limits, in that order. The silent server
// trips the 1 s no-progress limit. Trickle's bytes keep the 2 s no-progress limit from firing
// until the 2500 ms request limit ends the post. The full backlog leaves connect waiting until its
// 300 ms runs out.
TEST(HttpPost, ATimeOutNamesTheLimitThatRanOut) {
  using namespace std::chrono_literals;
  struct Row {
    const char* name;
    StuckServer::Mode mode;
    Timeouts limits;
    const char* code;
    const char* message;
  };
  const Row rows[] = {
      {"never answers",
       StuckServer::Mode::Silent,
       {2000ms, 1s, 20000ms},
       "http::post",
       "No-progress time-out: nothing sent or received for 1 s"},
      {"answers too slowly",
       StuckServer::Mode::Trickle,
       {1000ms, 2s, 2500ms},
       "http::post",
       "Request time-out: no complete reply within 2500 ms"},
      {"cannot be connected to",
       StuckServer::Mode::Unaccepted,
       {300ms, 2s, 5000ms},
       "http::connect",
       "Connect time-out: no connection within 300 ms"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    StuckServer server(row.mode);
    // The Timeouts in row.limits are passed where post takes its options.
    auto reply = post(server.url(), Multipart{{"chat_id", "1", "", ""}}, row.limits);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code, row.code);
    EXPECT_EQ(reply.error().message, row.message);
  }
}

}  // namespace
}  // namespace tolvane::http
