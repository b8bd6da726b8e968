// Delivery end to end: a fan-out that reaches nobody fails, an intraday run sends without
// holding the database's write lock, a run killed while announcing is resumed, and the sends
// in flight share one connection to a Bot API that speaks HTTP/2.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <sstream>

#include "e2e/harness.hpp"
#include "kit/loopback.hpp"
#include "kit/process.hpp"
#include "kit/stand_in.hpp"
#include "telegram/model/preferences.hpp"

namespace tolvane::e2e {
namespace {

using namespace std::chrono_literals;

std::string plain_report(std::uint32_t id, std::string_view uploaded) {
  return R"({"id": )" + std::to_string(id) + R"(, "symbol": "R)" + std::to_string(id) +
         R"(", "name": "Company", "path": "r/)" + std::to_string(id) +
         R"(.pdf", "fileText": "Notice", "uploadedDate": ")" + std::string(uploaded) + R"("})";
}

std::string reports_reply(const std::vector<std::string>& reports) {
  std::string body = R"({"reqFinancialAnnouncemnets": [)";
  for (std::size_t i = 0; i < reports.size(); ++i) body += (i ? ", " : "") + reports[i];
  return body + "]}";
}

// Kills (SIGKILL) every running program built here whose command line mentions `marker`;
// returns how many. faketime runs its program as a child, so the pid is found in /proc.
int kill_programs_mentioning(const std::string& marker) {
  int killed = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    const auto exe = std::filesystem::read_symlink(entry.path() / "exe", error);
    if (error || exe.string().rfind(TOLVANE_BIN_DIR, 0) != 0) continue;
    std::string cmdline;
    try {
      std::ifstream in(entry.path() / "cmdline", std::ios::binary);
      cmdline.assign(std::istreambuf_iterator<char>(in), {});
    } catch (const std::ios_base::failure&) {
      continue;  // another test's program ended meanwhile: reading its file fails with ESRCH
    }
    if (cmdline.find(marker) == std::string::npos) continue;
    if (::kill(std::stoi(name), SIGKILL) == 0) ++killed;
  }
  return killed;
}

// Holds Bot API replies at a chosen call until released.
class Gate {
 public:
  // Blocks the caller until release() (or half a minute); notes that someone is waiting.
  void hold() {
    std::unique_lock lock(mutex_);
    holding_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, 30s, [this] { return released_; });
  }
  // Waits until a call is held; false after half a minute.
  bool wait_until_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [this] { return holding_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool released_ = false;
};

// nginx terminating TLS for 127.0.0.1 in front of a plain HTTP stand-in, offering HTTP/2 by
// ALPN as Telegram's Bot API does, and logging the connection each request came on.
class Http2Front {
 public:
  static constexpr const char* program = "/usr/sbin/nginx";

  Http2Front(const test::TempDir& dir, int upstream_port)
      : certificate_(dir.file("front-cert.pem")), log_(dir.file("front-access.log")) {
    const std::string key = dir.file("front-key.pem");
    // Valid from long before the runs' pinned clocks until long after.
    const std::string make_certificate =
        "faketime 2000-01-01 openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
        "-nodes -days 36500 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
        key + " -out " + certificate_ + " 2>/dev/null";
    if (std::system(make_certificate.c_str()) != 0)
      throw std::runtime_error("openssl could not make a certificate");
    const std::string prefix = dir.file("nginx");
    std::filesystem::create_directories(prefix + "/logs");
    port_ = test::free_port();
    // One process running as the test's user: no worker needs another user's rights.
    std::ofstream(dir.file("nginx.conf"))
        << "daemon off;\nmaster_process off;\npid " << prefix << "/nginx.pid;\nerror_log " << prefix
        << "/logs/error.log;\nevents {}\nhttp {\n"
        << "  log_format streams '$connection $server_protocol';\n"
        << "  access_log " << log_ << " streams;\n"
        << "  client_body_temp_path " << prefix << "/body;\n  proxy_temp_path " << prefix
        << "/proxy;\n  fastcgi_temp_path " << prefix << "/fastcgi;\n  uwsgi_temp_path " << prefix
        << "/uwsgi;\n  scgi_temp_path " << prefix << "/scgi;\n"
        << "  server {\n    listen 127.0.0.1:" << port_ << " ssl http2;\n"
        << "    ssl_certificate " << certificate_ << ";\n    ssl_certificate_key " << key << ";\n"
        << "    location = /status { stub_status; access_log off; }\n"
        << "    location / { proxy_pass http://127.0.0.1:" << upstream_port << "; }\n  }\n}\n";
    process_.emplace(program, test::Launch{{"-p", prefix + "/", "-e", prefix + "/logs/error.log",
                                            "-c", dir.file("nginx.conf")},
                                           {},
                                           dir.path(),
                                           std::nullopt});
    for (int i = 0; i < 500 && process_->running(); ++i) {
      try {
        ::close(test::connect_loopback(port_));
        return;
      } catch (const std::exception&) {
        std::this_thread::sleep_for(10ms);
      }
    }
    throw std::runtime_error("nginx did not start: " + process_->err());
  }

  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  const std::string& certificate() const { return certificate_; }

  // The client connections nginx accepted so far, this question's own included.
  long accepted() const {
    httplib::SSLClient client("127.0.0.1", port_);
    client.enable_server_certificate_verification(false);
    client.set_read_timeout(10s);
    const auto reply = client.Get("/status");
    if (!reply || reply->status != 200) throw std::runtime_error("nginx did not answer");
    // "Active connections: 1 \nserver accepts handled requests\n 3 3 3 \n..."
    std::istringstream status(reply->body);
    std::string line;
    long accepts = -1;
    std::getline(status, line);
    std::getline(status, line);
    status >> accepts;
    return accepts;
  }

  // "CONNECTION PROTOCOL" of each request it passed on, in the order they ended.
  std::vector<std::string> requests() const {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::string certificate_;
  std::string log_;
  int port_ = 0;
  std::optional<test::Process> process_;  // killed when the front goes
};

TEST(Fanout, AFanOutThatReachesNobodyFails) {
  Cli cli;
  cli.exchange.on("list_by_market_cap", R"({"reqByMarketcap": []})");
  cli.exchange.on("allSectors", "[]");
  for (std::int64_t id : {11, 12, 13}) cli.subscribe(id, "user" + std::to_string(id));
  const std::string unauthorized = R"({"ok":false,"error_code":401,"description":"Unauthorized"})";
  cli.bot.answer_others({401, unauthorized});

  auto run = cli.run("2026-01-14 18:00:00", {"get-daily-price"});

  EXPECT_EQ(run.status, 1);
  std::string expected;
  for (const char* user : {"user11 (11)", "user12 (12)", "user13 (13)"}) {
    expected += std::string(
                    "command::get-daily-price\n\n  x Attempt to send stock price lists to "
                    "subscriber ") +
                user + ".\n  `-> Telegram API call failed.\n      Unauthorized\n";
  }
  expected += "Sent to 0 of 3 subscribers.\n";
  expected += "Error: command::get-daily-price\n\n  x No subscriber could be reached.\n  `-> " +
              unauthorized + "\n\n";
  EXPECT_EQ(run.err, expected);
  EXPECT_EQ(cli.bot.calls().size(), 3u);
  // A revoked token says nothing about the subscribers: all stay active.
  EXPECT_EQ(cli.active_flags(), (std::map<std::int64_t, bool>{{11, true}, {12, true}, {13, true}}));
}

TEST(Fanout, SomeFailedSendsAreReportedAndTheRunSucceeds) {
  Cli cli;
  cli.exchange.on("list_by_market_cap", R"({"reqByMarketcap": []})");
  cli.exchange.on("allSectors", "[]");
  cli.subscribe(11, "ann");
  cli.subscribe(12, "jane");
  cli.bot.answer(12,
                 {403, R"({"ok":false,"description":"Forbidden: bot was blocked by the user"})"});

  auto run = cli.run("2026-01-14 18:00:00", {"get-daily-price"});

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "command::get-daily-price\n\n  x Attempt to send stock price lists to subscriber "
            "jane (12).\n  `-> Telegram API call failed.\n      Forbidden: bot was blocked by "
            "the user\nSent to 1 of 2 subscribers.\n");
  EXPECT_EQ(cli.active_flags(), (std::map<std::int64_t, bool>{{11, true}, {12, false}}));
}

TEST(Fanout, StartIsAnsweredWhileAnIntradayRunIsSending) {
  Cli cli;
  cli.subscribe(11, "ann");
  cli.exchange.on("getFinancialAnnouncement",
                  reports_reply({plain_report(1, "13 Jan 2026 09:00:00 AM")}));
  Gate gate;
  // The server under test shares the stand-in: only the run's announcement is held.
  test::StandIn bot([&](const test::RecordedRequest& request) {
    if (request.path.ends_with("/sendDocument")) gate.hold();
    return test::StandIn::Reply{200, R"({"ok":true,"result":{}})"};
  });
  const int port = test::free_port();
  const std::string marker = cli.dir.file("server-marker");
  auto server = std::async(std::launch::async, [&] {
    return test::run_program(
        std::string(TOLVANE_BIN_DIR) + "/tolvane-server",
        test::Launch{{"-c", marker},
                     {"PATH=/usr/bin:/bin", "TOLVANE_SERVER=127.0.0.1:" + std::to_string(port),
                      "TOLVANE_DB_PATH=" + cli.database(), "TOLVANE_TELEGRAM_KEY=42:secret-token",
                      "TOLVANE_TELEGRAM_ADMINID=900", "TOLVANE_TELEGRAM_API=" + bot.url("")},
                     cli.dir.path(),
                     std::nullopt});
  });
  cli.telegram_api = bot.url("");
  auto run = std::async(std::launch::async,
                        [&] { return cli.run("2026-01-14 12:00:00", {"get-intraday-data"}); });

  ASSERT_TRUE(gate.wait_until_held());
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(20s);
  std::optional<httplib::Result> reply;
  for (int i = 0; i < 200; ++i) {  // the server may still be starting
    reply.emplace(client.Post("/", R"({"update_id": 5, "message": {"message_id": 1,
      "from": {"id": 77, "is_bot": false, "first_name": "Ann", "username": "newcomer"},
      "chat": {"id": 77, "type": "private"}, "text": "/start",
      "entities": [{"type": "bot_command", "offset": 0, "length": 6}]}})",
                              "application/json"));
    if (*reply) break;
    std::this_thread::sleep_for(50ms);
  }
  gate.release();

  ASSERT_TRUE(*reply);
  EXPECT_EQ((*reply)->status, 200) << (*reply)->body;
  const auto outcome = run.get();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(kill_programs_mentioning(marker), 1);
  EXPECT_EQ(server.get().err.find("database is locked"), std::string::npos);
  EXPECT_EQ(cli.active_flags(), (std::map<std::int64_t, bool>{{11, true}, {77, true}}));
}

TEST(Fanout, AnIntradayRunKilledWhileAnnouncingIsResumedByTheNext) {
  Cli cli;
  cli.subscribe(11, "ann");
  cli.subscribe(12, "jane");
  cli.exchange.on("getFinancialAnnouncement",
                  reports_reply({plain_report(1, "13 Jan 2026 09:00:00 AM"),
                                 plain_report(2, "13 Jan 2026 10:00:00 AM"),
                                 plain_report(3, "13 Jan 2026 11:00:00 AM")}));
  Gate gate;
  std::mutex mutex;
  int calls = 0;
  std::vector<std::string> received;  // "report chat", in arrival order
  test::StandIn bot([&](const test::RecordedRequest& request) {
    bool hold = false;
    {
      std::lock_guard lock(mutex);
      hold = ++calls == 3;  // the second report, to its first subscriber
      if (!hold)
        received.push_back(request.part("document")
                               .value_or("")
                               .substr(request.part("document").value_or("").rfind('/') + 1) +
                           " " + request.part("chat_id").value_or(""));
    }
    if (hold) gate.hold();
    return test::StandIn::Reply{200, R"({"ok":true,"result":{}})"};
  });

  cli.telegram_api = bot.url("");
  auto first = std::async(std::launch::async,
                          [&] { return cli.run("2026-01-14 12:00:00", {"get-intraday-data"}); });
  ASSERT_TRUE(gate.wait_until_held());
  EXPECT_EQ(kill_programs_mentioning(cli.dir.file("settings.json")), 1);
  EXPECT_NE(first.get().status, 0);
  gate.release();

  auto second = cli.run("2026-01-14 12:30:00", {"get-intraday-data"});

  EXPECT_EQ(second.status, 0) << second.err;
  // The report being announced when the run died goes out again, to everyone; nothing else
  // is repeated and nothing is lost.
  std::lock_guard lock(mutex);  // the stand-in's threads wrote it
  EXPECT_EQ(received, (std::vector<std::string>{"1.pdf 11", "1.pdf 12", "2.pdf 11", "2.pdf 12",
                                                "3.pdf 11", "3.pdf 12"}));
  EXPECT_EQ(cli.rows("SELECT `internal_id`, `announced` FROM `report` ORDER BY `internal_id`", 2),
            (std::vector<std::vector<std::string>>{{"1", "1"}, {"2", "1"}, {"3", "1"}}));
}

// Sends in flight travel as streams of one HTTP/2 connection when the Bot API offers HTTP/2:
// nginx logs which connection each request came on, the stand-in behind it holds every reply a
// moment and counts the requests it holds at once. The first eight subscribers chose the
// summary: their text messages wait for no upload, and at this pace they all start while the
// first connection's TLS handshake is still going on.
TEST(Fanout, SendsInFlightShareOneHttp2Connection) {
  if (::access(Http2Front::program, X_OK) != 0)
    GTEST_SKIP() << "nginx is not installed (apt-get install nginx-light); this test needs it";
  Cli cli;
  cli.exchange.on("list_by_market_cap", test::market_cap_reply(20));
  cli.exchange.on("allSectors", std::string(test::sectors_reply()));
  constexpr int subscribers = 32;
  for (std::int64_t id = 1; id <= subscribers; ++id) {
    cli.subscribe(id, "user" + std::to_string(id));
    if (id <= 8) {
      ASSERT_TRUE(
          telegram::model::set_daily_choice(cli.pool(), id, telegram::model::DailyChoice::summary));
    }
  }
  std::atomic<int> in_flight = 0, most = 0;
  cli.bot.answer_others([&](const RecordedRequest& call) {
    const int now = ++in_flight;
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    std::this_thread::sleep_for(100ms);
    --in_flight;
    return test::reply_with_file_ids(call);
  });
  Http2Front front(cli.dir, cli.bot.port());
  cli.telegram_api = front.url();
  cli.extra_environment = {"CURL_CA_BUNDLE=" + front.certificate()};
  cli.parallel = 8;
  cli.rate = 100000;

  const long before = front.accepted();

  auto run = cli.run("2026-01-14 18:00:00", {"get-daily-price"});

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(cli.bot.calls().size(), static_cast<std::size_t>(subscribers));
  // nginx accepted one connection during the run (and then the question's), and every send
  // came on it.
  EXPECT_EQ(front.accepted(), before + 2);
  const auto requests = front.requests();
  ASSERT_EQ(requests.size(), static_cast<std::size_t>(subscribers));
  const std::string first = requests.front();
  EXPECT_TRUE(first.ends_with(" HTTP/2.0")) << first;
  EXPECT_EQ(std::count(requests.begin(), requests.end(), first), subscribers);
  // Several requests held at once behind the one connection: its streams were multiplexed.
  EXPECT_GT(most.load(), 1);
  EXPECT_LE(most.load(), 8);
}

}  // namespace
}  // namespace tolvane::e2e
