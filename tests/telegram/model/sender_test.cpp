// The outbox's sender against a stand-in Bot API: order per chat, refusals dropped and
// unreachable chats marked, transport failures backed off and given up after a day, what an
// earlier process left sent at start, and a stop that never waits out a hung Bot API.
#include "telegram/model/sender.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "db/db.hpp"
#include "kit/stand_in.hpp"
#include "support/scratch_db.hpp"

namespace tolvane::telegram::model {
namespace {

using namespace std::chrono_literals;

constexpr Seconds start_time = 1'765'000'000;

class Sender : public ::testing::Test {
 protected:
  Sender() { telegram_.key = "1:tok"; }

  std::unique_ptr<OutboxSender> start() {
    telegram_.api = bot_.url("");
    http::Timeouts limits;
    limits.total = 5s;
    return std::make_unique<OutboxSender>(OutboxSender::Setup{pool_, telegram_, reporter_,
                                                              [this] { return now_.load(); },
                                                              limits, 1ms, 5, 600, 24 * 60 * 60});
  }

  void queue(std::int64_t chat, std::string text) {
    ASSERT_TRUE(queue_message(db_.pool(), Outgoing{chat, "reply", Method::Message, text, {}, {}},
                              now_.load()));
  }

  std::int64_t waiting() {
    return *db_.pool().one("SELECT count(*) FROM outbox", {},
                           [](const db::Row& row) { return row.integer(0); });
  }

  // Waits until `done` holds, at most five seconds.
  static bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // The texts the stand-in received, in order.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& call : bot_.requests()) out.push_back(call.part("text").value_or("?"));
    return out;
  }

  test::ScratchDb db_;
  std::shared_ptr<db::Pool> pool_{&db_.pool(), [](db::Pool*) {}};  // owned by db_
  settings::TelegramSettings telegram_;
  std::ostringstream log_;
  Reporter reporter_{log_};
  std::atomic<Seconds> now_{start_time};
  std::function<test::Reply(const test::RecordedRequest&)> answer_ = [](const auto&) {
    return test::Reply{200, R"({"ok":true,"result":{}})"};
  };
  std::mutex answer_mutex_;
  test::StandIn bot_{[this](const test::RecordedRequest& call) {
    std::function<test::Reply(const test::RecordedRequest&)> answer;
    {
      std::lock_guard lock(answer_mutex_);
      answer = answer_;
    }
    return answer(call);
  }};
};

TEST_F(Sender, SendsWhatAnEarlierProcessLeftInOrderPerChatAndForgetsIt) {
  queue(7, "a1");
  queue(8, "b1");
  queue(7, "a2");
  queue(7, "a3");
  auto sender = start();
  ASSERT_TRUE(eventually([&] { return waiting() == 0; }));
  std::vector<std::string> to_seven;
  for (const auto& call : bot_.requests())
    if (call.part("chat_id") == "7") to_seven.push_back(*call.part("text"));
  EXPECT_EQ(to_seven, (std::vector<std::string>{"a1", "a2", "a3"}));
  EXPECT_EQ(bot_.requests().size(), 4u);
  EXPECT_EQ(bot_.requests().front().path, "/bot1:tok/sendMessage");

  queue(9, "later");
  sender->wake();
  ASSERT_TRUE(eventually([&] { return waiting() == 0; }));
  EXPECT_EQ(texts().back(), "later");
  EXPECT_EQ(log_.str(), "");
}

TEST_F(Sender, RefusalIsDroppedWithItsReasonAndAnUnreachableSubscriberMarked) {
  ASSERT_TRUE(db_.pool().execute(
      "INSERT INTO subscriber (id, first_name, last_name, username, first_registered, "
      "last_registered, active) VALUES (7, 'Ann', '', 'ann', '2026-01-02', '2026-01-02', 1)"));
  answer_ = [](const test::RecordedRequest& call) {
    if (call.part("chat_id") == "7")
      return test::Reply{
          403,
          R"({"ok":false,"error_code":403,"description":"Forbidden: bot was blocked by the user"})"};
    return test::Reply{200, R"({"ok":true,"result":{}})"};
  };
  queue(7, "welcome");
  queue(8, "other");
  auto sender = start();
  ASSERT_TRUE(eventually([&] { return waiting() == 0; }));
  EXPECT_EQ(log_.str(), "Dropped the reply to chat 7: Forbidden: bot was blocked by the user\n");
  EXPECT_EQ(*db_.pool().one("SELECT active FROM subscriber WHERE id = 7", {},
                            [](const db::Row& row) { return row.integer(0); }),
            0);
}

// A 5xx or a transport failure says the Bot API cannot be reached: every chat waits, not
// only the one whose message failed, so an outage costs one try per back-off, not one per chat.
TEST_F(Sender, TransportFailuresBackOffHoldEveryChatAndGiveUpAfterADay) {
  std::atomic<bool> failing{true};
  answer_ = [&](const test::RecordedRequest&) {
    return failing ? test::Reply{500, R"({"ok":false,"error_code":500,"description":"Internal"})"}
                   : test::Reply{200, R"({"ok":true,"result":{}})"};
  };
  queue(7, "first");
  queue(7, "second");
  queue(9, "other");
  auto sender = start();
  ASSERT_TRUE(eventually([&] { return bot_.requests().size() == 1; }));
  ASSERT_TRUE(eventually([&] {
    return log_.str() == "Could not send the reply to chat 7, trying again in 5 s: Internal\n";
  })) << log_.str();
  sender->wake();  // new messages do not end the wait
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(bot_.requests().size(), 1u);  // the second behind the first, the other chat too

  now_ += 5;
  sender->wake();
  ASSERT_TRUE(eventually([&] { return bot_.requests().size() == 2; }));
  ASSERT_TRUE(
      eventually([&] { return log_.str().find("trying again in 10 s") != std::string::npos; }));

  failing = false;
  now_ += 10;
  sender->wake();
  ASSERT_TRUE(eventually([&] { return waiting() == 0; }));
  // After a pause the messages not yet tried go first: "other" failed the second try.
  EXPECT_EQ(texts(), (std::vector<std::string>{"first", "other", "first", "other", "second"}));

  failing = true;
  queue(8, "hopeless");
  now_ += 24 * 60 * 60;
  sender->wake();
  ASSERT_TRUE(eventually([&] { return waiting() == 0; }));
  EXPECT_NE(log_.str().find("Gave up the reply to chat 8 after 1 tries: Internal\n"),
            std::string::npos)
      << log_.str();
}

// A message that always fails (a 5xx for it alone) holds the others for one pause only: after
// it, they go first, and its own back-off keeps growing apart from theirs.
TEST_F(Sender, AMessageThatKeepsFailingNeverHoldsTheRestForItsBackOff) {
  answer_ = [](const test::RecordedRequest& call) {
    return call.part("text") == "poison"
               ? test::Reply{500, R"({"ok":false,"error_code":500,"description":"Internal"})"}
               : test::Reply{200, R"({"ok":true,"result":{}})"};
  };
  queue(7, "poison");
  queue(8, "a");
  queue(9, "b");
  auto sender = start();
  // The pause is counted from when the failure is judged: the clock moves only after that.
  ASSERT_TRUE(eventually([&] {
    return log_.str() == "Could not send the reply to chat 7, trying again in 5 s: Internal\n";
  })) << log_.str();
  EXPECT_EQ(bot_.requests().size(), 1u);
  now_ += 5;
  sender->wake();
  ASSERT_TRUE(eventually([&] { return bot_.requests().size() == 4; }));
  EXPECT_EQ(texts(), (std::vector<std::string>{"poison", "a", "b", "poison"}));
  ASSERT_TRUE(eventually([&] {
    return log_.str().find("Could not send the reply to chat 7, trying again in 10 s") !=
           std::string::npos;
  })) << log_.str();
  EXPECT_EQ(waiting(), 1);
}

// Without a pace of its own the sender keeps Telegram's broadcast limit, 30 sends a second.
TEST_F(Sender, KeepsTheBroadcastPaceByDefault) {
  for (int i = 0; i < 7; ++i) queue(100 + i, "paced");
  telegram_.api = bot_.url("");
  OutboxSender::Setup setup{pool_, telegram_, reporter_, [this] { return now_.load(); }};
  EXPECT_GT(setup.pace, OutboxSender::Clock::duration::zero());
  const auto begun = std::chrono::steady_clock::now();
  OutboxSender sender(std::move(setup));
  ASSERT_TRUE(eventually([&] { return waiting() == 0; }));
  // Seven sends are six paces apart at the least.
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 6 * (1000ms / 30));
}

// A stop lets the send in flight finish until the deadline, then abandons it: the message
// stays in the outbox for the next start.
TEST_F(Sender, StopNeverWaitsOutAHungBotApi) {
  std::atomic<bool> release{false};
  answer_ = [&](const test::RecordedRequest&) {
    for (int i = 0; i < 500 && !release; ++i) std::this_thread::sleep_for(10ms);
    return test::Reply{200, R"({"ok":true,"result":{}})"};
  };
  queue(7, "slow");
  auto sender = start();
  ASSERT_TRUE(eventually([&] { return bot_.requests().size() == 1; }));
  const auto begun = std::chrono::steady_clock::now();
  sender->stop(begun + 200ms);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 1500ms);
  release = true;
  EXPECT_EQ(waiting(), 1);
}

}  // namespace
}  // namespace tolvane::telegram::model
