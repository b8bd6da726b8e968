// No user or message lost: tolvane-server killed at random moments, its database locked by
// another program, stopped while the Bot API is slow, and run against a Bot API that never
// answers. Telegram's part is played as Telegram plays it: every update not answered 200 is
// delivered again.
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/db.hpp"
#include "kit/process.hpp"
#include "kit/raw_peer.hpp"
#include "kit/stand_in.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string server_binary = std::string(TOLVANE_BIN_DIR) + "/tolvane-server";
constexpr std::int64_t admin = 99;
constexpr std::int64_t first_user = 7'000'000'000;
const std::string welcome = "Welcome to Tolvane Service\\.";

std::string start_update(std::uint32_t id) {
  const std::string user = std::to_string(first_user + id);
  return R"({"update_id": )" + std::to_string(id) + R"(, "message": {"from": {"id": )" + user +
         R"(, "first_name": "U"}, "chat": {"id": )" + user +
         R"(, "type": "private"}, "text": "/start", "entities": [{"type": "bot_command", )" +
         R"("offset": 0, "length": 6}]}})";
}

enum class Protocol { Http1, Http2 };

class NoUserLost : public ::testing::TestWithParam<Protocol> {
 protected:
  NoUserLost() { std::ofstream(dir_.file("settings.json")) << "{}"; }

  // Starts the server on the test's database, listening on a socket file of the test's own: a
  // killed server's TCP port could be taken by another test's server meanwhile, and updates
  // sent there would pass for answered. 1 once it listens, else 0.
  int start() {
    test::Launch launch{{"-c", dir_.file("settings.json")}, {}, dir_.path(), std::nullopt};
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      if (entry.rfind("TOLVANE_", 0) != 0 && entry.rfind("LISTEN_", 0) != 0)
        launch.environment.push_back(entry);
    }
    launch.environment.insert(
        launch.environment.end(),
        {"TOLVANE_SERVER=" + socket_path(), "TOLVANE_DB_PATH=" + dir_.file("database"),
         "TOLVANE_TELEGRAM_KEY=1:tok", "TOLVANE_TELEGRAM_ADMINID=" + std::to_string(admin),
         "TOLVANE_TELEGRAM_API=" + bot_.url("")});
    server_.emplace(server_binary, launch);
    return server_->first_line().empty() ? 0 : 1;
  }

  std::string socket_path() const { return dir_.file("server.sock"); }

  // A connection to the server's socket file; -1 when nothing listens.
  int connect_server() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket_path();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // Delivers each update once, over four connections at once; the ids answered 200.
  std::set<std::uint32_t> deliver(const std::vector<std::uint32_t>& ids) {
    std::mutex mutex;
    std::set<std::uint32_t> answered;
    std::vector<std::thread> senders;
    for (std::size_t k = 0; k < 4; ++k) {
      senders.emplace_back([&, k] {
        std::optional<test::RawPeer> peer;
        for (std::size_t i = k; i < ids.size(); i += 4) {
          const bool ok =
              GetParam() == Protocol::Http1 ? post_http1(peer, ids[i]) : post_http2(ids[i]);
          if (!ok) continue;
          std::lock_guard lock(mutex);
          answered.insert(ids[i]);
        }
      });
    }
    for (auto& sender : senders) sender.join();
    return answered;
  }

  bool post_http1(std::optional<test::RawPeer>& peer, std::uint32_t id) const {
    if (!peer || peer->ended()) {
      peer.reset();
      const int fd = connect_server();
      if (fd < 0) return false;
      peer.emplace(fd);
    }
    const std::string body = start_update(id);
    if (!peer->send("POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                    "Content-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body)) {
      peer.reset();
      return false;
    }
    const std::string reply = peer->read_reply();
    if (reply.empty()) peer.reset();
    return reply.rfind("HTTP/1.1 200 ", 0) == 0;
  }

  bool post_http2(std::uint32_t id) {
    const std::string file = dir_.file("update-" + std::to_string(id) + ".json");
    std::ofstream(file) << start_update(id);
    const std::string command =
        "curl -s -o /dev/null -w '%{http_code}' --max-time 10 --http2-prior-knowledge "
        "-H 'Content-Type: application/json' --data-binary @" +
        file + " --unix-socket " + socket_path() + " http://localhost/";
    std::string status;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char text[16] = {};
      status.assign(text, std::fread(text, 1, sizeof text - 1, pipe));
      ::pclose(pipe);
    }
    return status == "200";
  }

  std::int64_t count(const std::string& sql) {
    auto pool = db::Pool::open(dir_.file("database"));
    if (!pool) return -1;
    auto n = (*pool)->one(sql, {}, [](const db::Row& row) { return row.integer(0); });
    return n ? *n : -1;
  }

  bool outbox_drained(std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (count("SELECT count(*) FROM outbox") != 0) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  // How often each chat got `text`.
  std::map<std::string, int> received(const std::string& text) {
    std::map<std::string, int> times;
    for (const auto& call : bot_.requests())
      if (call.part("text") && call.part("text")->find(text) == 0) ++times[*call.part("chat_id")];
    return times;
  }

  std::atomic<int> bot_delay_ms_{0};
  std::atomic<bool> hold_{false};  // every call waits while set (20 s at most)
  test::StandIn bot_{[this](const test::RecordedRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(bot_delay_ms_.load()));
    for (int i = 0; i < 2000 && hold_; ++i) std::this_thread::sleep_for(10ms);
    return test::Reply{200, R"({"ok":true,"result":{}})"};
  }};
  test::TempDir dir_;
  std::optional<test::Process> server_;
};

// Killed at random moments during the load; every update Telegram saw unanswered comes again.
// Every user ends subscribed and welcomed, the administrator told of each; a message goes out
// twice at most once per kill (the one in flight when it came).
TEST_P(NoUserLost, KillsDuringStartLoadLoseNobody) {
  constexpr std::uint32_t users = 60;
  std::vector<std::uint32_t> pending;
  for (std::uint32_t id = 1; id <= users; ++id) pending.push_back(id);
  std::mt19937 random(GetParam() == Protocol::Http1 ? 3 : 5);
  int kills = 0;
  for (int round = 0; !pending.empty() && round < 12; ++round) {
    ASSERT_EQ(start(), 1);
    std::thread killer;
    const bool kill_this_round = round < 5;
    if (kill_this_round) {
      const auto after = std::chrono::milliseconds(std::uniform_int_distribution(5, 120)(random));
      const pid_t pid = server_->pid();
      killer = std::thread([after, pid] {
        std::this_thread::sleep_for(after);
        ::kill(pid, SIGKILL);
      });
    }
    const auto answered = deliver(pending);
    if (killer.joinable()) killer.join();
    if (kill_this_round) ++kills;
    std::erase_if(pending, [&](std::uint32_t id) { return answered.count(id) > 0; });
    if (!kill_this_round) {
      ASSERT_EQ(::kill(server_->pid(), SIGTERM), 0);
    }
    server_->wait();
  }
  ASSERT_TRUE(pending.empty()) << pending.size() << " updates never answered 200";

  // What the killed ones left in the outbox goes out after the next start.
  start();
  ASSERT_TRUE(outbox_drained(60s));
  ::kill(server_->pid(), SIGTERM);
  EXPECT_EQ(server_->wait(), 0);

  EXPECT_EQ(count("SELECT count(*) FROM subscriber WHERE active = 1"), users);
  const auto welcomed = received(welcome);
  EXPECT_EQ(welcomed.size(), users);
  int repeated = 0;
  for (const auto& [chat, times] : welcomed) repeated += times - 1;
  const auto notices = received("User U subscribed to the service\\. Id: ");
  ASSERT_EQ(notices.size(), 1u);  // all to the administrator
  EXPECT_GE(notices.begin()->second, static_cast<int>(users));
  repeated += notices.begin()->second - static_cast<int>(users);
  EXPECT_LE(repeated, kills);
}

// Another program holds the write lock longer than the busy time-out: the updates of that
// time are answered 500, not 200, so Telegram's second delivery subscribes them.
TEST_P(NoUserLost, AWriteLockHeldByAnotherProgramLosesNobody) {
  constexpr std::uint32_t users = 40;
  ASSERT_EQ(start(), 1);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(dir_.file("database").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread release([other] {
    std::this_thread::sleep_for(6s);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  });
  std::vector<std::uint32_t> pending;
  for (std::uint32_t id = 1; id <= users; ++id) pending.push_back(id);
  const auto during = deliver(pending);
  release.join();
  sqlite3_close(other);
  EXPECT_LT(during.size(), pending.size());  // the lock made some wait and fail
  for (int round = 0; round < 3 && !pending.empty(); ++round) {
    const auto answered = deliver(pending);
    std::erase_if(pending, [&](std::uint32_t id) { return answered.count(id) > 0; });
  }
  EXPECT_TRUE(pending.empty());
  ASSERT_TRUE(outbox_drained(30s));
  EXPECT_EQ(count("SELECT count(*) FROM subscriber WHERE active = 1"), users);
  EXPECT_EQ(received(welcome).size(), users);
}

// Replies never wait for sends: with a Bot API that takes 3 s a call, a burst of /start is
// answered at once, and SIGTERM ends the server within its grace period, the messages not
// yet sent left for the next start.
TEST_P(NoUserLost, ASlowBotApiDelaysNoReplyAndNoStop) {
  bot_delay_ms_ = 3000;
  ASSERT_EQ(start(), 1);
  std::vector<std::uint32_t> ids;
  for (std::uint32_t id = 1; id <= 20; ++id) ids.push_back(id);
  const auto begun = Clock::now();
  EXPECT_EQ(deliver(ids).size(), ids.size());
  EXPECT_LT(Clock::now() - begun, 3s);

  const auto stopping = Clock::now();
  ASSERT_EQ(::kill(server_->pid(), SIGTERM), 0);
  EXPECT_EQ(server_->wait(), 0);
  EXPECT_LT(Clock::now() - stopping, 11s);
  EXPECT_GT(count("SELECT count(*) FROM outbox"), 0);

  bot_delay_ms_ = 0;
  start();
  ASSERT_TRUE(outbox_drained(30s));
  EXPECT_EQ(received(welcome).size(), ids.size());
}

// A Bot API that holds every call: a /start is still answered at once, and its welcome goes
// out once the Bot API answers again.
TEST_P(NoUserLost, ABotApiThatHangsDelaysNoReply) {
  hold_ = true;
  ASSERT_EQ(start(), 1);
  const auto begun = Clock::now();
  EXPECT_EQ(deliver({1}).size(), 1u);
  EXPECT_LT(Clock::now() - begun, 1s);
  // The sender is stuck in its first call now; the next /start is answered all the same.
  const auto deadline = Clock::now() + 5s;
  while (bot_.requests().empty() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(bot_.requests().size(), 1u);
  const auto second = Clock::now();
  EXPECT_EQ(deliver({2}).size(), 1u);
  EXPECT_LT(Clock::now() - second, 1s);
  EXPECT_EQ(received(welcome).size(), 1u);  // recorded on arrival, not yet answered
  hold_ = false;
  ASSERT_TRUE(outbox_drained(40s));
  EXPECT_EQ(received(welcome).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Protocols, NoUserLost, ::testing::Values(Protocol::Http1, Protocol::Http2),
                         [](const auto& param) {
                           return param.param == Protocol::Http1 ? "Http1" : "Http2";
                         });

}  // namespace
}  // namespace tolvane
