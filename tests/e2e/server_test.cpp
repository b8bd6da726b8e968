// tolvane-server as a process over real sockets: start-up, the listening line, HTTP/1.1 and
// HTTP/2 answers, socket activation, and clients that misbehave.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "db/db.hpp"
#include "kit/bot_api.hpp"
#include "kit/loopback.hpp"
#include "kit/process.hpp"
#include "kit/raw_peer.hpp"
#include "support/scratch_db.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace tolvane {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using namespace std::chrono_literals;

const std::string server_binary = std::string(TOLVANE_BIN_DIR) + "/tolvane-server";
constexpr const char* unauthenticated_warning =
    "Warning: telegram.secret is not set, so webhook requests are not authenticated\n";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One run of a program with our environment without TOLVANE_* and LISTEN_*, plus `env`, in
// the test's directory, with only the descriptors passed as given (target number -> ours).
class Process : public test::Process {
 public:
  Process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const test::TempDir& dir, const std::map<int, int>& pass = {})
      : test::Process(argv.at(0), launch(argv, env, dir), pass) {}

 private:
  static test::Launch launch(const std::vector<std::string>& argv,
                             const std::vector<std::string>& env, const test::TempDir& dir) {
    test::Launch launch{{argv.begin() + 1, argv.end()}, {}, dir.path(), std::nullopt};
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      if (entry.rfind("TOLVANE_", 0) != 0 && entry.rfind("LISTEN_", 0) != 0)
        launch.environment.push_back(entry);
    }
    launch.environment.insert(launch.environment.end(), env.begin(), env.end());
    return launch;
  }
};

// A loopback connection to the server; a refused one is what some tests wait for.
class RawClient : public test::RawPeer {
 public:
  explicit RawClient(int port) : RawPeer(connect_or_refused(port)) {}
  bool connected() const { return fd() >= 0; }

 private:
  static int connect_or_refused(int port) {
    try {
      return test::connect_loopback(port);
    } catch (const std::exception&) {
      return -1;
    }
  }
};

// Standard output of a shell command.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
    ::pclose(pipe);
  }
  return out;
}

struct CurlReply {
  int status = 0;
  std::string content_type;
  std::string body;
};

// One curl call (one request); `options` are curl's own.
CurlReply curl(const std::string& options, const test::TempDir& dir) {
  const std::string body_file = dir.file("curl-body");
  const std::string command =
      "curl -s -o " + body_file + " -w '%{http_code} %{content_type}' --max-time 20 " + options;
  CurlReply reply;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char text[512] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, pipe);
    ::pclose(pipe);
    std::istringstream in(std::string(text, n));
    in >> reply.status;
    std::getline(in >> std::ws, reply.content_type);
  }
  reply.body = read_file(body_file);
  return reply;
}

class Server : public ::testing::Test {
 protected:
  // Starts the server on 127.0.0.1 port 0 with a fresh database; returns its port.
  // `wrapper` runs the server (for example prlimit with its options).
  int start(std::vector<std::string> env = {}, std::vector<std::string> wrapper = {}) {
    env.push_back("TOLVANE_SERVER=127.0.0.1:0");
    env.push_back("TOLVANE_DB_PATH=" + dir_.file("database"));
    wrapper.insert(wrapper.end(), {server_binary, "-c", empty_settings()});
    server_.emplace(std::move(wrapper), env, dir_);
    const std::string line = server_->first_line();
    EXPECT_THAT(line, MatchesRegex(R"(Listening over TCP port 127\.0\.0\.1:[1-9][0-9]*)"));
    const auto colon = line.rfind(':');
    return colon == std::string::npos ? 0 : std::stoi(line.substr(colon + 1));
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  // A settings file of the test's own for every start: an installed /etc/tolvane.json must
  // not count, and no warning says the file is missing. The test's variables say the rest.
  std::string empty_settings() const {
    std::ofstream(dir_.file("empty.json")) << "{}";
    return dir_.file("empty.json");
  }

  test::TempDir dir_;
  std::optional<Process> server_;
  int port_ = 0;
};

TEST_F(Server, PrintsOneListeningLineAndWarnsWithoutSecret) {
  port_ = start();
  EXPECT_GT(port_, 0);
  EXPECT_EQ(server_->out(), "Listening over TCP port 127.0.0.1:" + std::to_string(port_) + "\n");
  EXPECT_EQ(server_->err(), unauthenticated_warning);
}

// The table of requests and replies runs in process (tests/httpd/connection_test.cpp); here
// one request per protocol goes through the real program.
TEST_F(Server, AnswersOverHttp1AndHttp2PriorKnowledge) {
  port_ = start();
  const std::string update = "-H 'Content-Type: application/json' -d '{\"update_id\": 7}' ";
  const CurlReply http1 = curl("--http1.1 " + update + url(), dir_);
  EXPECT_EQ(http1.status, 200);
  EXPECT_EQ(http1.body, "");
  const CurlReply http2 = curl("--http2-prior-knowledge " + url(), dir_);
  EXPECT_EQ(http2.status, 405);
  EXPECT_EQ(http2.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(http2.body, "HTTP method not allowed");
  EXPECT_TRUE(server_->running());
}

TEST_F(Server, EveryDescriptorIsCloseOnExec) {
  port_ = start();
  RawClient open_connection(port_);
  ASSERT_TRUE(open_connection.connected());
  const std::string update = R"({"update_id": 5})";
  ASSERT_TRUE(open_connection.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                   std::to_string(update.size()) + "\r\n\r\n" + update));
  ASSERT_EQ(open_connection.read_reply(), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  const std::string fds = "/proc/" + std::to_string(server_->pid()) + "/fdinfo/";
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(fds)) {
    const int fd = std::stoi(entry.path().filename().string());
    if (fd <= 2) continue;
    std::string flags;
    std::istringstream info(read_file(entry.path().string()));
    for (std::string line; std::getline(info, line);)
      if (line.rfind("flags:", 0) == 0) flags = line.substr(6);
    SCOPED_TRACE("fd " + std::to_string(fd) + " flags " + flags);
    EXPECT_NE(std::stoul(flags, nullptr, 8) & O_CLOEXEC, 0u);
    ++checked;
  }
  EXPECT_GE(checked, 3);  // at least the listener, the connection and the database
}

TEST_F(Server, SecretTokenIsRequiredWhenSet) {
  port_ = start({"TOLVANE_TELEGRAM_SECRET=abc123"});
  EXPECT_EQ(server_->err(), "");
  const std::string update =
      " -H 'Content-Type: application/json' -d '{\"update_id\": 1}' " + url();
  EXPECT_EQ(curl(update, dir_).status, 401);
  EXPECT_EQ(curl("-H 'X-Telegram-Bot-Api-Secret-Token: abc123'" + update, dir_).status, 200);
}

// The cases of malformed input run in process; here one shows that the program carries on.
TEST_F(Server, MisbehavingClientEndsOnlyItsOwnConnection) {
  port_ = start();
  {
    RawClient client(port_);
    ASSERT_TRUE(client.connected());
    client.send("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 binary\r\n\r\n");
    EXPECT_EQ(client.read_to_end().substr(0, 24), "HTTP/1.1 400 Bad Request");
  }
  EXPECT_EQ(curl(url(), dir_).status, 405);
  EXPECT_TRUE(server_->running());
}

TEST_F(Server, ManyIdleConnectionsDoNotStopIt) {
  port_ = start();
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 500; ++i) {
    idle.push_back(std::make_unique<RawClient>(port_));
    ASSERT_TRUE(idle.back()->connected());
    if (i % 2) idle.back()->send("POST / HTTP/1.1\r\nHost: x\r\n");  // a head that never ends
  }
  EXPECT_EQ(curl(url(), dir_).status, 405);
  EXPECT_EQ(curl("--http2-prior-knowledge " + url(), dir_).status, 405);
  idle.clear();
  EXPECT_EQ(curl(url(), dir_).status, 405);
  EXPECT_TRUE(server_->running());
}

TEST_F(Server, SocketActivationPassesATcpOrUnixListener) {
  const std::string socket_path = dir_.file("activated.sock");
  const int port = test::free_port();
  const struct {
    const char* name;
    std::string address;
    std::string line;
    std::string curl_target;
  } cases[] = {
      {"tcp", "127.0.0.1:" + std::to_string(port),
       "Listening over TCP port 127.0.0.1:" + std::to_string(port),
       "http://127.0.0.1:" + std::to_string(port) + "/"},
      {"unix", socket_path, "Listening over UNIX socket " + socket_path,
       "--unix-socket " + socket_path + " http://x/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The activator passes on only the variables named with -E.
    Process activator(
        {"/usr/bin/systemd-socket-activate", "-l", c.address, "-E",
         "TOLVANE_SERVER=/nonexistent/configured.sock", "-E",
         "TOLVANE_DB_PATH=" + dir_.file("database"), server_binary, "-c", empty_settings()},
        {}, dir_);
    // The activator starts the server at the first connection; curl waits for the answer.
    CurlReply reply;
    for (int i = 0; i < 100 && reply.status == 0; ++i) {
      reply = curl(c.curl_target, dir_);
      if (reply.status == 0) std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(reply.status, 405);
    EXPECT_EQ(activator.first_line(), c.line);
  }
}

TEST_F(Server, ServesOverAUnixSocketPathAndRemovesItAtTheStop) {
  const std::string path = dir_.file("server.sock");
  Process server({server_binary, "-c", empty_settings()},
                 {"TOLVANE_SERVER=" + path, "TOLVANE_DB_PATH=" + dir_.file("database")}, dir_);
  EXPECT_EQ(server.first_line(), "Listening over UNIX socket " + path);
  const std::string update = "-H 'Content-Type: application/json' -d '{\"update_id\": 3}' ";
  EXPECT_EQ(curl("--unix-socket " + path + " " + update + "http://x/", dir_).status, 200);
  EXPECT_EQ(curl("--http2-prior-knowledge --unix-socket " + path + " http://x/", dir_).status, 405);
  ASSERT_EQ(::kill(server.pid(), SIGINT), 0);
  EXPECT_EQ(server.exit_status(), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(Server, StopsAtSigtermWhenIdle) {
  port_ = start();
  RawClient idle(port_);  // a kept-alive connection between requests
  ASSERT_TRUE(idle.connected());
  ASSERT_TRUE(idle.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_THAT(idle.read_reply(), ::testing::StartsWith("HTTP/1.1 405 "));
  ASSERT_EQ(::kill(server_->pid(), SIGTERM), 0);
  EXPECT_EQ(server_->exit_status(), 0);
  EXPECT_EQ(idle.read_to_end(), "");
  EXPECT_EQ(server_->err(), unauthenticated_warning);
}

TEST_F(Server, SigtermLetsTheRequestInFlightFinish) {
  port_ = start();
  RawClient client(port_);
  ASSERT_TRUE(client.connected());
  const std::string update = R"({"update_id": 12})";
  ASSERT_TRUE(client.send("POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: " +
                          std::to_string(update.size()) + "\r\n\r\n"));
  ASSERT_EQ(client.read_head(), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_EQ(::kill(server_->pid(), SIGTERM), 0);
  // The body follows once the server has stopped listening: the request is still answered.
  bool refused = false;
  for (int i = 0; i < 1000 && !refused; ++i) {
    refused = !RawClient(port_).connected();
    if (!refused) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(refused);
  ASSERT_TRUE(client.send(update));
  EXPECT_EQ(client.read_reply(),
            "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(client.read_to_end(), "");
  EXPECT_EQ(server_->exit_status(), 0);
  EXPECT_EQ(server_->err(), unauthenticated_warning);
  EXPECT_EQ(
      output_of("sqlite3 " + dir_.file("database") + " 'SELECT last_id FROM telegram_update'"),
      "12\n");
}

TEST_F(Server, StartUpFailuresEndWithTheirReport) {
  std::ofstream(dir_.file("regular")) << "not a socket";
  const int regular = ::open(dir_.file("regular").c_str(), O_RDONLY | O_CLOEXEC);
  std::ofstream(dir_.file("taken.sock")) << "";
  const std::string database = "TOLVANE_DB_PATH=" + dir_.file("database");
  const struct {
    const char* name;
    std::vector<std::string> env;
    std::map<int, int> pass;
    std::string err;  // exact, or with "*" at the end a prefix
  } cases[] = {
      {"inherited regular file",
       {"LISTEN_FDS=1", database},
       {{3, regular}},
       "Error: httpd::listener::get\n\n  x Failed to obtain UNIX socket listener via systemd\n"
       "  `-> fd 3 is not a socket\n\n"},
      {"existing UNIX path",
       {"TOLVANE_SERVER=" + dir_.file("taken.sock"), database},
       {},
       "Error: httpd::listener::get\n\n  x Failed to bind UNIX socket.\n  `-> " +
           dir_.file("taken.sock") + ": a file that is not a socket is in\n      the way\n\n"},
      {"database directory missing",
       {"TOLVANE_SERVER=" + dir_.file("db-missing.sock"),
        "TOLVANE_DB_PATH=" + dir_.file("no/database")},
       {},
       "Error: db::connect*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Process server({server_binary, "-c", empty_settings()}, c.env, dir_, c.pass);
    EXPECT_EQ(server.exit_status(), 1);
    EXPECT_EQ(server.out(), "");
    if (c.err.back() == '*') {
      EXPECT_EQ(server.err().substr(0, c.err.size() - 1), c.err.substr(0, c.err.size() - 1));
    } else {
      EXPECT_EQ(server.err(), c.err);
    }
  }
  // The listener comes before the database: its socket file exists although start-up failed.
  EXPECT_EQ(::access(dir_.file("db-missing.sock").c_str(), F_OK), 0);
  EXPECT_EQ(read_file(dir_.file("taken.sock")), "");
  ::close(regular);
}

// The whole table runs against the parser (tests/command/args_test.cpp).
TEST_F(Server, CommandLine) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"--version"}, 0, "tolvane-server 0.7.1\n", ""},
      {{"--bogus"},
       2,
       "",
       "Unknown option: --bogus\nUsage: tolvane-server [OPTIONS]\n"
       "Run with --help for more information.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> argv{server_binary, "-c", empty_settings()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Process server(argv, {"LISTEN_FDS=1"}, dir_);  // would fail start-up if it got that far
    EXPECT_EQ(server.exit_status(), c.status);
    EXPECT_EQ(server.out(), c.out);
    EXPECT_EQ(server.err(), c.err);
  }
}

TEST_F(Server, ConfigFileComesFromTheOptionOrTheDotEnvFile) {
  std::ofstream(dir_.file("settings.json"))
      << R"({"server": "127.0.0.1:0", "db": {"path": ")" << dir_.file("database") << R"("}})";
  std::ofstream(dir_.file(".env")) << "TOLVANE_CONFIG=" << dir_.file("settings.json") << "\n";
  Process from_env_file({server_binary}, {}, dir_);
  EXPECT_THAT(from_env_file.first_line(),
              MatchesRegex(R"(Listening over TCP port 127\.0\.0\.1:[1-9][0-9]*)"));

  Process from_option({server_binary, "-c", dir_.file("settings.json")},
                      {"TOLVANE_CONFIG=/nonexistent.json"}, dir_);
  EXPECT_THAT(from_option.first_line(),
              MatchesRegex(R"(Listening over TCP port 127\.0\.0\.1:[1-9][0-9]*)"));
}

// A /start update from user `user` with the shape Telegram gives a private message.
std::string start_update(std::uint32_t update_id, std::int64_t user) {
  const std::string id = std::to_string(user);
  return R"({"update_id": )" + std::to_string(update_id) +
         R"(, "message": {"message_id": 1, "date": 1768364400, "chat": {"id": )" + id +
         R"(, "type": "private"}, "from": {"id": )" + id +
         R"(, "is_bot": false, "first_name": "User", "last_name": "N", "username": "user)" + id +
         R"("}, "text": "/start", "entities": [{"type": "bot_command", "offset": 0, "length": 6}]}})";
}

std::string post_request(const std::string& body) {
  return "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string status_line(const std::string& reply) {
  return reply.substr(0, reply.find("\r\n"));
}

std::int64_t count_of(const std::string& database, const std::string& sql) {
  auto pool = db::Pool::open(database);
  if (!pool) return -1;
  auto n = (*pool)->one(sql, {}, [](const db::Row& row) { return row.integer(0); });
  return n ? *n : -1;
}

// Telegram sends the updates of different chats over several connections at once, so lower
// ids often arrive after higher ones; every one is carried out once, and every second delivery
// of an id is a repeat.
TEST_F(Server, ShuffledStartsOverSeveralConnectionsSubscribeEveryUserOnce) {
  test::BotApi bot;
  port_ = start({"TOLVANE_TELEGRAM_API=" + bot.base(), "TOLVANE_TELEGRAM_KEY=1:k"});
  // Each user's welcome and notice go out at 30 a second, behind the replies.
  constexpr std::uint32_t users = 60;
  constexpr std::size_t connections = 6;
  std::vector<std::uint32_t> deliveries;  // update ids; user = id + 5000
  for (std::uint32_t id = 1; id <= users; ++id) deliveries.insert(deliveries.end(), {id, id});
  std::shuffle(deliveries.begin(), deliveries.end(), std::mt19937(7));

  std::vector<std::thread> senders;
  std::vector<std::vector<std::string>> statuses(connections);
  for (std::size_t k = 0; k < connections; ++k) {
    senders.emplace_back([&, k] {
      RawClient client(port_);
      for (std::size_t i = k; i < deliveries.size(); i += connections) {
        if (!client.send(post_request(start_update(deliveries[i], deliveries[i] + 5000)))) break;
        statuses[k].push_back(status_line(client.read_reply()));
      }
    });
  }
  for (auto& sender : senders) sender.join();
  for (const auto& mine : statuses) {
    EXPECT_EQ(mine.size(), deliveries.size() / connections);
    for (const auto& status : mine) EXPECT_EQ(status, "HTTP/1.1 200 OK");
  }

  const std::string database = dir_.file("database");
  EXPECT_EQ(count_of(database, "SELECT count(*) FROM subscriber WHERE active = 1 AND id > 5000"),
            users);
  EXPECT_EQ(count_of(database, "SELECT count(*) FROM telegram_update"), users);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (count_of(database, "SELECT count(*) FROM outbox") > 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::map<std::string, int> welcomed;
  for (const auto& call : bot.calls())
    if (call.part("text") == "Welcome to Tolvane Service\\.") ++welcomed[*call.part("chat_id")];
  EXPECT_EQ(welcomed.size(), users);
  for (const auto& [chat, times] : welcomed) EXPECT_EQ(times, 1) << chat;
}

// A reply promises that its update is stored: when the commit fails, every update of the
// batch gets 500 (and Telegram delivers it again). A deferred foreign key fails at COMMIT.
TEST_F(Server, UpdatesWhoseCommitFailsAreAnswered500) {
  const std::string database = dir_.file("database");
  {
    auto pool = db::connect(database);
    ASSERT_TRUE(pool);
    test::fail_commits_storing_updates(**pool);
  }
  port_ = start();
  std::vector<std::thread> senders;
  std::vector<std::string> statuses(8);
  for (std::uint32_t k = 0; k < statuses.size(); ++k) {
    senders.emplace_back([&, k] {
      RawClient client(port_);
      if (client.send(post_request(R"({"update_id": )" + std::to_string(700 + k) + "}")))
        statuses[k] = status_line(client.read_reply());
    });
  }
  for (auto& sender : senders) sender.join();
  for (const auto& status : statuses) EXPECT_EQ(status, "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(count_of(database, "SELECT count(*) FROM telegram_update"), 0);
  EXPECT_THAT(server_->err(), HasSubstr("Commiting transaction: FOREIGN KEY constraint failed\n"));

  // Nothing of it counts as handled: once the database works, the update is new.
  {
    auto pool = db::Pool::open(database);
    ASSERT_TRUE(pool && (*pool)->execute("DROP TRIGGER poison"));
  }
  RawClient again(port_);
  ASSERT_TRUE(again.send(post_request(R"({"update_id": 700})")));
  EXPECT_EQ(again.read_reply(), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(count_of(database, "SELECT count(*) FROM telegram_update"), 1);
}

// One HTTP/2 frame: length, type, flags, stream.
std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                  const std::string& payload) {
  std::string out;
  for (const int shift : {16, 8, 0}) out += static_cast<char>((payload.size() >> shift) & 0xff);
  out += static_cast<char>(type);
  out += static_cast<char>(flags);
  for (const int shift : {24, 16, 8, 0})
    out += static_cast<char>(((stream & 0x7fff'ffffu) >> shift) & 0xff);
  return out + payload;
}

// Someone holding the secret opens streams with updates and resets each at once, as fast as
// the socket takes them: the updates not yet begun are dropped, the waiting ones stay bounded,
// and everyone else is still served.
TEST_F(Server, RapidResetBurstLeavesOthersServed) {
  port_ = start();
  RawClient attacker(port_);
  ASSERT_TRUE(attacker.connected());
  // :method POST, :scheme http, :path /, :authority x, content-type application/json (HPACK).
  const std::string head = std::string("\x83\x86\x84\x01\x01x\x0f\x10\x10") + "application/json";
  std::string burst = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + frame(4, 0, 0, "");
  for (std::uint32_t stream = 1, id = 1; stream < 2 * 3000; stream += 2, ++id) {
    burst += frame(1, 0x4, stream, head);
    burst += frame(0, 0x1, stream, R"({"update_id": )" + std::to_string(id) + "}");
    burst += frame(3, 0, stream, std::string("\0\0\0\x08", 4));  // RST_STREAM CANCEL
  }
  attacker.send(burst);  // the server may give up on this connection half way
  EXPECT_EQ(curl(url(), dir_).status, 405);
  EXPECT_EQ(curl("-H 'Content-Type: application/json' -d '{\"update_id\": 999999}' " + url(), dir_)
                .status,
            200);
  EXPECT_TRUE(server_->running());
}

// The same burst carrying valid /start updates while the Bot API takes 3 s a call: the sends
// wait in the outbox, and a /start probe meanwhile is answered in well under a second.
TEST_F(Server, RapidResetOfStartsGrowsTheOutboxNotTheReplyTime) {
  test::BotApi bot;
  bot.answer_others([](const test::RecordedRequest&) {
    std::this_thread::sleep_for(3s);
    return test::Reply{200, R"({"ok":true,"result":{}})"};
  });
  port_ = start({"TOLVANE_TELEGRAM_API=" + bot.base(), "TOLVANE_TELEGRAM_KEY=1:k"});
  RawClient attacker(port_);
  ASSERT_TRUE(attacker.connected());
  const std::string head = std::string("\x83\x86\x84\x01\x01x\x0f\x10\x10") + "application/json";
  std::string burst = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + frame(4, 0, 0, "");
  for (std::uint32_t stream = 1, id = 1; stream < 2 * 1000; stream += 2, ++id) {
    const std::string user = std::to_string(8'000'000'000 + id);
    burst += frame(1, 0x4, stream, head);
    burst += frame(0, 0x1, stream,
                   R"({"update_id": )" + std::to_string(id) + R"(, "message": {"from": {"id": )" +
                       user + R"(, "first_name": "R"}, "chat": {"id": )" + user +
                       R"(, "type": "private"}, "text": "/start", "entities": [{"type": )"
                       R"("bot_command", "offset": 0, "length": 6}]}})");
    burst += frame(3, 0, stream, std::string("\0\0\0\x08", 4));  // RST_STREAM CANCEL
  }
  attacker.send(burst);
  const std::string probe =
      R"({"update_id": 999999, "message": {"from": {"id": 42, "first_name": "P"}, "chat": )"
      R"({"id": 42, "type": "private"}, "text": "/start", "entities": [{"type": "bot_command", )"
      R"("offset": 0, "length": 6}]}})";
  for (int i = 0; i < 3; ++i) {
    const auto begun = std::chrono::steady_clock::now();
    RawClient client(port_);
    ASSERT_TRUE(client.send(post_request(probe)));
    EXPECT_EQ(status_line(client.read_reply()), "HTTP/1.1 200 OK");
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 1s);
  }
  EXPECT_TRUE(server_->running());
}

// A stream reset before its update's batch begins withdraws the update, but it counts against
// its connection until the writer has dropped it: a connection that resets streams as fast as
// it opens them cannot queue updates without end. Here the writer is held up by another
// program's write lock while the streams come.
TEST_F(Server, ResetStreamsAreDroppedAndBoundedPerConnection) {
  port_ = start();
  auto other_program = db::Pool::open(dir_.file("database"));
  ASSERT_TRUE(other_program);
  std::optional<db::Transaction> write_lock;
  {
    auto begun = db::start_transaction(**other_program);
    ASSERT_TRUE(begun);
    write_lock.emplace(std::move(*begun));
  }

  const std::string head = std::string("\x83\x86\x84\x01\x01x\x0f\x10\x10") + "application/json";
  const auto request = [&](std::uint32_t stream, std::uint32_t update_id) {
    return frame(1, 0x4, stream, head) +
           frame(0, 0x1, stream, R"({"update_id": )" + std::to_string(update_id) + "}");
  };
  std::string bytes = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + frame(4, 0, 0, "");
  for (std::uint32_t stream = 1; stream <= 199; stream += 2)  // 100 streams, each reset
    bytes += request(stream, stream) + frame(3, 0, stream, std::string("\0\0\0\x08", 4));
  bytes += request(201, 201);
  RawClient client(port_);
  ASSERT_TRUE(client.send(bytes));
  EXPECT_TRUE(client.read_until("Too many updates are waiting; retry later"));

  write_lock.reset();  // rolls back: the writer goes on
  EXPECT_EQ(
      curl("-H 'Content-Type: application/json' -d '{\"update_id\": 5000}' " + url(), dir_).status,
      200);
  EXPECT_EQ(count_of(dir_.file("database"), "SELECT group_concat(last_id) FROM telegram_update"),
            5000);
}

// Connections that hold a descriptor and never send a request fill every place the server
// has (here, as few descriptors as it is given): the one idle the longest makes room for a
// new client.
TEST_F(Server, ConnectionFloodLeavesNewClientsServed) {
  port_ = start({}, {"/usr/bin/prlimit", "--nofile=256:256"});
  std::vector<std::unique_ptr<RawClient>> flood;
  flood.reserve(400);
  for (int i = 0; i < 400; ++i) flood.push_back(std::make_unique<RawClient>(port_));
  EXPECT_EQ(curl(url(), dir_).status, 405);
  EXPECT_EQ(curl("--http2-prior-knowledge " + url(), dir_).status, 405);
  // A connection in the middle of a request keeps its place.
  RawClient busy(port_);
  ASSERT_TRUE(busy.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 20\r\n\r\n{\"update_id\""));
  for (int i = 0; i < 400; ++i) flood.push_back(std::make_unique<RawClient>(port_));
  ASSERT_TRUE(busy.send(": 17}   "));
  EXPECT_EQ(status_line(busy.read_reply()), "HTTP/1.1 200 OK");
  EXPECT_TRUE(server_->running());
}

TEST_F(Server, LeftOverSocketIsReplacedAndTheModeGiven) {
  const std::string path = dir_.file("server.sock");
  const std::vector<std::string> env{"TOLVANE_SERVER_UNIX=" + path, "TOLVANE_SERVER_MODE=0660",
                                     "TOLVANE_DB_PATH=" + dir_.file("database")};
  {
    // Killed, so its socket file stays behind with nobody listening.
    Process crashed({server_binary, "-c", empty_settings()}, env, dir_);
    ASSERT_EQ(crashed.first_line(), "Listening over UNIX socket " + path);
    ASSERT_EQ(::kill(crashed.pid(), SIGKILL), 0);
    crashed.exit_status();
  }
  ASSERT_TRUE(std::filesystem::is_socket(path));
  Process server({server_binary, "-c", empty_settings()}, env, dir_);
  ASSERT_EQ(server.first_line(), "Listening over UNIX socket " + path);
  struct stat file {};
  ASSERT_EQ(::stat(path.c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 07777, 0660u);

  // One that answers belongs to a running server: the second start fails and leaves it.
  Process second({server_binary, "-c", empty_settings()}, env, dir_);
  EXPECT_EQ(second.exit_status(), 1);
  EXPECT_EQ(second.err(), "Error: httpd::listener::get\n\n  x Failed to bind UNIX socket.\n  `-> " +
                              path + ": Address already in use\n\n");
  EXPECT_EQ(curl("--unix-socket " + path + " http://x/healthz", dir_).status, 200);
}

TEST_F(Server, HealthCheckAndOneLinePerCommandAndRefusal) {
  test::BotApi bot;
  port_ = start({"TOLVANE_TELEGRAM_SECRET=s3cret", "TOLVANE_TELEGRAM_API=" + bot.base()});
  const CurlReply health = curl(url() + "healthz", dir_);
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok");
  const std::string command =
      R"({"update_id": 5, "message": {"from": {"id": 9000000042, "first_name": "A", "username": "a"},
      "chat": {"id": 9000000042, "type": "private"}, "text": "/start please",
      "entities": [{"type": "bot_command", "offset": 0, "length": 6}]}})";
  const std::string json = "-H 'Content-Type: application/json' ";
  EXPECT_EQ(
      curl(json + "-H 'X-Telegram-Bot-Api-Secret-Token: wrong-one' -d '{}' " + url(), dir_).status,
      401);
  EXPECT_EQ(
      curl(json + "-H 'X-Telegram-Bot-Api-Secret-Token: s3cret' -d '" + command + "' " + url(),
           dir_)
          .status,
      200);
  EXPECT_EQ(curl("--http2-prior-knowledge " + url() + "healthz", dir_).status, 200);
  // The welcome leaves the outbox first: removing it from a broken database would be logged.
  const std::string outbox = "sqlite3 " + dir_.file("database") + " 'SELECT count(*) FROM outbox'";
  for (int i = 0; i < 1000 && output_of(outbox) != "0\n"; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(output_of(outbox), "0\n");

  // A database that does not answer makes the check fail.
  std::ofstream(dir_.file("database"), std::ios::binary) << std::string(4096, 'x');
  EXPECT_EQ(curl(url() + "healthz", dir_).status, 503);

  ASSERT_EQ(::kill(server_->pid(), SIGTERM), 0);
  EXPECT_EQ(server_->exit_status(), 0);
  // The outbox's sender may also have met the broken file, and says so in a line of its own.
  std::istringstream lines(server_->err());
  std::vector<std::string> logged;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("Get waiting messages from database: ", 0) != 0) logged.push_back(line);
  EXPECT_EQ(logged,
            (std::vector<std::string>{"Refused a request: 401, secret token missing or wrong",
                                      "Carried out /start for user 9000000042",
                                      "Answered 503: The database does not answer"}));
}

TEST_F(Server, ConfigGivenWithTheOptionButNotFoundIsNamed) {
  Process server({server_binary, "-c", dir_.file("tolvane.jsn")},
                 {"TOLVANE_SERVER=127.0.0.1:0", "TOLVANE_DB_PATH=" + dir_.file("database")}, dir_);
  EXPECT_THAT(server.first_line(),
              MatchesRegex(R"(Listening over TCP port 127\.0\.0\.1:[1-9][0-9]*)"));
  EXPECT_EQ(server.err(), "Warning: no settings file found (tried " + dir_.file("tolvane.jsn") +
                              ", " + dir_.file("tolvane.jsn") + ".json); going on without it\n" +
                              unauthenticated_warning);
}

// nginx with a certificate made here terminates TLS and forwards the webhook's path to the
// server's UNIX socket, as the site file shipped for operators does.
TEST_F(Server, NginxForwardsAnUpdateOverHttpsToTheSocket) {
  const std::string nginx = "/usr/sbin/nginx";
  if (::access(nginx.c_str(), X_OK) != 0)
    GTEST_SKIP() << "nginx is not installed (apt-get install nginx-light); this test needs it";
  std::ifstream site_file(std::string(TOLVANE_SOURCE_DIR) + "/packaging/nginx/tolvane.conf");
  ASSERT_TRUE(site_file) << "the nginx site file is missing";

  const std::string cert = dir_.file("cert.pem"), key = dir_.file("key.pem");
  ASSERT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                         "-nodes -days 1 -subj /CN=bot.example.org "
                         "-addext subjectAltName=DNS:bot.example.org -keyout " +
                         key + " -out " + cert + " 2>/dev/null")
                            .c_str()),
            0);

  const std::string socket = dir_.file("server.sock");
  test::BotApi bot;
  Process server({server_binary, "-c", empty_settings()},
                 {"TOLVANE_SERVER_UNIX=" + socket, "TOLVANE_SERVER_MODE=0660",
                  "TOLVANE_DB_PATH=" + dir_.file("database"), "TOLVANE_TELEGRAM_SECRET=s3cret",
                  "TOLVANE_TELEGRAM_API=" + bot.base()},
                 dir_);
  ASSERT_EQ(server.first_line(), "Listening over UNIX socket " + socket);

  // The shipped site with this test's port, socket and certificate.
  const int port = test::free_port();
  std::string site;
  for (std::string line; std::getline(site_file, line);) {
    const auto text =
        line.substr(line.find_first_not_of(' ') == std::string::npos ? line.size()
                                                                     : line.find_first_not_of(' '));
    if (text.starts_with("listen [::]")) continue;
    // The address is this test's; the parameters (TLS, HTTP/2) are the shipped ones.
    if (text.starts_with("listen "))
      line = "    listen 127.0.0.1:" + std::to_string(port) + text.substr(text.find(' ', 7));
    else if (text.starts_with("ssl_certificate_key "))
      line = "    ssl_certificate_key " + key + ";";
    else if (text.starts_with("ssl_certificate "))
      line = "    ssl_certificate " + cert + ";";
    else if (text.starts_with("server unix:"))
      line = "    server unix:" + socket + ";";
    site += line + "\n";
  }
  std::ofstream(dir_.file("site.conf")) << site;
  const std::string prefix = dir_.file("nginx");
  std::filesystem::create_directories(prefix + "/logs");
  // One process running as the test's user: its workers need no other user's rights.
  std::ofstream(dir_.file("nginx.conf"))
      << "daemon off;\nmaster_process off;\npid " << prefix << "/nginx.pid;\nerror_log " << prefix
      << "/logs/error.log;\nevents {}\nhttp {\n  access_log off;\n"
      << "  client_body_temp_path " << prefix << "/body;\n  proxy_temp_path " << prefix
      << "/proxy;\n  fastcgi_temp_path " << prefix << "/fastcgi;\n  uwsgi_temp_path " << prefix
      << "/uwsgi;\n  scgi_temp_path " << prefix << "/scgi;\n  include " << dir_.file("site.conf")
      << ";\n}\n";
  Process proxy(
      {nginx, "-p", prefix + "/", "-e", prefix + "/logs/error.log", "-c", dir_.file("nginx.conf")},
      {}, dir_);
  bool up = false;
  for (int i = 0; i < 500 && !up && proxy.running(); ++i) {
    up = RawClient(port).connected();
    if (!up) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(up) << read_file(prefix + "/logs/error.log");

  const std::string https = "--cacert " + cert +
                            " --resolve bot.example.org:" + std::to_string(port) +
                            ":127.0.0.1 https://bot.example.org:" + std::to_string(port);
  const std::string update =
      R"({"update_id": 77, "message": {"from": {"id": 501, "first_name": "A", "username": "a"},
      "chat": {"id": 501, "type": "private"}, "text": "/start",
      "entities": [{"type": "bot_command", "offset": 0, "length": 6}]}})";
  const CurlReply posted = curl(
      "-H 'Content-Type: application/json' "
      "-H 'X-Telegram-Bot-Api-Secret-Token: s3cret' -d '" +
          update + "' " + https + "/tolvane/webhook",
      dir_);
  EXPECT_EQ(posted.status, 200) << read_file(prefix + "/logs/error.log");
  // Telegram's webhook client and curl both get HTTP/2 from the shipped site.
  EXPECT_EQ(output_of("curl -s -o /dev/null -w '%{http_version}' --http2 " + https + "/other"),
            "2");
  EXPECT_EQ(curl(https + "/tolvane/webhook", dir_).status, 403);  // only POST passes
  EXPECT_EQ(curl("-d '{}' " + https + "/other", dir_).status, 404);
  EXPECT_EQ(curl("-H 'Content-Type: application/json' -d '{}' " + https + "/tolvane/webhook", dir_)
                .status,
            401);

  ASSERT_EQ(::kill(proxy.pid(), SIGQUIT), 0);
  proxy.exit_status();
  ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);
  EXPECT_EQ(server.exit_status(), 0);
  EXPECT_EQ(server.err(),
            "Carried out /start for user 501\n"
            "Refused a request: 401, secret token missing or wrong\n");
  EXPECT_EQ(output_of("sqlite3 " + dir_.file("database") + " 'SELECT id FROM subscriber'"),
            "501\n");
}

}  // namespace
}  // namespace tolvane
