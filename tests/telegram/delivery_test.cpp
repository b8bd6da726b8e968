// Pacing and retries of Bot API calls against loopback stand-ins; waits on an injected clock
// except where a real wait is the point.
#include "telegram/delivery.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "kit/loopback.hpp"
#include "kit/stand_in.hpp"
#include "telegram/message.hpp"

namespace tolvane::telegram {
namespace {

using namespace std::chrono_literals;
using Clock = Delivery::Clock;

constexpr const char* token = "123456789:AAH-Secret_Token";

// A Bot API that answers from a script (then 200s), notes when each call arrived and on
// which connection (by the client's port).
class ScriptedBotApi {
 public:
  // An empty retry_after_header means no Retry-After header is sent; a default Answer is a 200
  // with an ok body.
  struct Answer {
    Answer(int status_code = 200, std::string reply_body = R"({"ok":true,"result":{}})",
           std::string retry_after = "")
        : status(status_code),
          body(std::move(reply_body)),
          retry_after_header(std::move(retry_after)) {}
    int status;
    std::string body;
    std::string retry_after_header;
  };

  // script_ is initialized before server_, whose handler reads it through next() as soon as
  // requests arrive.
  explicit ScriptedBotApi(std::vector<Answer> script = {})
      : script_(script.begin(), script.end()),
        server_([this](const test::RecordedRequest&) { return next(); }) {}

  settings::TelegramSettings settings() const {
    settings::TelegramSettings telegram;
    telegram.key = token;
    telegram.adminid = 900;
    telegram.api = server_.url("");
    return telegram;
  }
  std::vector<Clock::time_point> arrivals() const {
    std::vector<Clock::time_point> times;
    for (const auto& request : server_.requests()) times.push_back(request.arrived);
    return times;
  }
  std::size_t connections() const { return server_.connections(); }

 private:
  // Once the script runs out, the default Answer is served, so every later call gets a 200. The
  // lock is needed because the handler can run on several server threads.
  test::Reply next() {
    std::lock_guard lock(mutex_);
    Answer answer;
    if (!script_.empty()) {
      answer = script_.front();
      script_.pop_front();
    }
    test::Reply reply{answer.status, answer.body};
    if (!answer.retry_after_header.empty())
      reply.headers.emplace_back("Retry-After", answer.retry_after_header);
    return reply;
  }

  std::mutex mutex_;  // guards script_, read on the server's threads
  std::deque<Answer> script_;
  test::StandIn server_;  // last: it stops before the script it reads goes
};

// A clock that only moves when slept on; remembers every sleep.
struct FakeTime {
  Clock::time_point now{};
  std::vector<Clock::duration> sleeps;

  // The sleep hook records each wait and advances `now`, and the clock hook reads it, so pacing
  // and retry waits cost no real time. Both lambdas capture `this`: the FakeTime must outlive the
  // Delivery and must not be moved or copied while it is used.
  Delivery delivery(Clock::duration pace = 0s, http::Timeouts limits = {}) {
    return Delivery(
        limits, pace,
        [this](Clock::duration d) {
          sleeps.push_back(d);
          now += d;
        },
        [this] { return now; });
  }
};

TextMessage text(const settings::TelegramSettings& telegram) {
  return TextMessage::create(telegram, "hello");
}

// too_many(5) yields a 429 body whose parameters.retry_after is 5, with the same number in the
// description.
std::string too_many(int seconds) {
  return R"({"ok":false,"error_code":429,"description":"Too Many Requests: retry after )" +
         std::to_string(seconds) + R"(","parameters":{"retry_after":)" + std::to_string(seconds) +
         "}}";
}

TEST(Delivery, AThousandSendsGoOverOneConnectionAtThirtyASecond) {
  ScriptedBotApi api;
  FakeTime time;
  // One second split into 30 in Clock's units with integer division; the same truncated value is
  // multiplied by 999 below, so the exact comparison holds.
  const auto pace = std::chrono::duration_cast<Clock::duration>(1s) / 30;
  auto delivery = time.delivery(pace);
  const auto start = time.now;
  for (int chat = 1; chat <= 1000; ++chat) {
    auto sent = deliver_message(text(api.settings()), chat, delivery);
    ASSERT_TRUE(sent) << sent.error().message;
  }
  EXPECT_EQ(api.arrivals().size(), 1000u);
  EXPECT_EQ(api.connections(), 1u);
  // The sends took no time on this clock, so every one but the first waited its turn.
  EXPECT_EQ(time.now - start, 999 * pace);
  EXPECT_EQ(time.sleeps.size(), 999u);
}

TEST(Delivery, RateLimitedSendIsRepeatedAfterRetryAfterSeconds) {
  ScriptedBotApi api({{429, too_many(1)}});
  // Built without the fake clock, so the one-second retry wait really passes and shows in the
  // arrival times.
  Delivery delivery{http::Options{}};  // the real clock: this wait is the point
  auto sent = deliver_message(text(api.settings()), 7, delivery);
  ASSERT_TRUE(sent) << sent.error().message;
  const auto arrivals = api.arrivals();
  ASSERT_EQ(arrivals.size(), 2u);
  EXPECT_GE(arrivals[1] - arrivals[0], 1s);
}

TEST(Delivery, RetriesFollowTheReply) {
  struct Row {
    const char* name;
    std::vector<ScriptedBotApi::Answer> script;
    bool sent;
    std::size_t calls;
    std::vector<Clock::duration> sleeps;
  };
  const std::string busy = R"({"ok":false,"error_code":502,"description":"Bad Gateway"})";
  // The rows pin the rules: a 429 wait of up to 60 seconds is slept and repeated, 61 gives up
  // without waiting, a Retry-After header is used when the body has none, a 429 with no wait is
  // not repeated, a 5xx is repeated once after 1 s, and three 429s end in failure after two
  // sleeps.
  const Row rows[] = {
      {"429 waited out", {{429, too_many(5)}}, true, 2, {5s}},
      {"429 three times",
       {{429, too_many(1)}, {429, too_many(2)}, {429, too_many(1)}},
       false,
       3,
       {1s, 2s}},
      {"429 asking for more than a minute", {{429, too_many(61)}}, false, 1, {}},
      {"429 asking for a minute", {{429, too_many(60)}}, true, 2, {60s}},
      {"429 with a Retry-After header only", {{429, "{}", "2"}}, true, 2, {2s}},
      {"429 without a wait", {{429, "{}"}}, false, 1, {}},
      {"503 once", {{503, busy}}, true, 2, {1s}},
      {"502 twice", {{502, busy}, {502, busy}}, false, 2, {1s}},
      {"504 then 429", {{504, busy}, {429, too_many(3)}}, true, 3, {1s, 3s}},
      {"400", {{400, R"({"ok":false,"description":"Bad Request: chat not found"})"}}, false, 1, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedBotApi api(row.script);
    FakeTime time;
    auto delivery = time.delivery();
    auto sent = deliver_message(text(api.settings()), 7, delivery);
    EXPECT_EQ(sent.ok(), row.sent);
    EXPECT_EQ(api.arrivals().size(), row.calls);
    EXPECT_EQ(time.sleeps, row.sleeps);
  }
}

TEST(Delivery, AConnectionThatCannotBeMadeIsTriedOnceMore) {
  FakeTime time;
  auto delivery = time.delivery();
  settings::TelegramSettings telegram;
  telegram.key = token;
  // The call is expected to fail to connect twice, with one 1 s wait between the two tries and
  // none after the second.
  telegram.api = "http://127.0.0.1:" + std::to_string(test::refused_port());
  auto sent = deliver_message(text(telegram), 7, delivery);
  ASSERT_FALSE(sent);
  EXPECT_EQ(time.sleeps, std::vector<Clock::duration>{1s});
  EXPECT_EQ(sent.error().context, "Telegram API call failed.");
}

TEST(Delivery, ABotApiThatNeverAnswersEndsWithTheTimeOutsText) {
  // Accepts and reads, then answers nothing until the test is over.
  std::atomic<bool> over{false};
  httplib::Server server;
  server.Post(".*", [&](const httplib::Request&, httplib::Response&) {
    for (int i = 0; i < 300 && !over; ++i) std::this_thread::sleep_for(50ms);
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();

  FakeTime time;
  // The 1 s value here is the one the expected time-out message names.
  auto delivery = time.delivery(0s, http::Timeouts{500ms, 1s, 20s});
  settings::TelegramSettings telegram;
  telegram.key = token;
  telegram.api = "http://127.0.0.1:" + std::to_string(port);
  auto sent = deliver_message(text(telegram), 7, delivery);
  // Setting `over` before stop lets the held handler return within 50 ms, so stop and join do not
  // wait out the full 15 s.
  over = true;
  server.stop();
  thread.join();
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().code, "telegram::send");
  EXPECT_EQ(sent.error().context, "Telegram API call failed.");
  EXPECT_EQ(sent.error().message, "No-progress time-out: nothing sent or received for 1 s");
  EXPECT_TRUE(time.sleeps.empty());  // a request that timed out is not repeated
}

TEST(RetryAfter, ReadsTheBodyThenTheHeader) {
  struct Row {
    const char* body;
    const char* header;
    std::optional<std::chrono::seconds> expected;
  };
  // The rows show that a body retry_after takes precedence over the header, the header is used
  // when the body lacks the field or is not JSON, a negative, fractional or string retry_after
  // gives no wait, and an HTTP-date header is not read.
  const Row rows[] = {
      {R"({"parameters":{"retry_after":7}})", "", 7s},
      {R"({"parameters":{"retry_after":7}})", "9", 7s},
      {R"({"parameters":{}})", "9", 9s},
      {"not json", "9", 9s},
      {R"({"parameters":{"retry_after":-1}})", "", std::nullopt},
      {R"({"parameters":{"retry_after":1.5}})", "", std::nullopt},
      {R"({"parameters":{"retry_after":"7"}})", "", std::nullopt},
      {"{}", "Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
      {"{}", "", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.body) + " / " + row.header);
    http::Response reply{429, row.body, {}};
    // An empty header text adds no header; the lower-case name exercises case-insensitive lookup.
    if (*row.header) reply.headers.emplace_back("retry-after", row.header);
    EXPECT_EQ(retry_after(reply), row.expected);
  }
}

}  // namespace
}  // namespace tolvane::telegram
