// The fan-out against a stand-in Bot API and a real database: order, marking, reporting.
#include "command/notify.hpp"
#include "telegram/delivery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "db/db.hpp"
#include "kit/bot_api.hpp"
#include "kit/loopback.hpp"
#include "support/scratch_db.hpp"
#include "telegram/send_failure.hpp"

namespace tolvane::command {
namespace {

using namespace std::chrono;
using telegram::model::Subscriber;

// Fixed date given to every test subscriber; no test here depends on its value.
const date::Date dec10 = 2025y / December / 10d;

Subscriber person(std::int64_t id, std::string user) {
  return Subscriber{id, "First" + user, "Last", std::move(user), dec10, true};
}

settings::TelegramSettings settings_for(const std::string& api) {
  settings::TelegramSettings telegram;
  telegram.key = "42:token";
  telegram.adminid = 900;
  telegram.api = api;
  return telegram;
}

// One CSV attachment whose exact bytes "a,b\n1,2\n" the tests look for in the file1 part of each
// media-group call; the caption goes through escape_markdown first.
telegram::FileMessage prices(const std::string& api) {
  return telegram::attach(telegram::FileMessage::create(settings_for(api)), "a,b\n1,2\n",
                          "prices.csv", telegram::escape_markdown("Stock price list as of today."));
}

// Lists the chat_id part of each recorded call in arrival order. A call without one yields "?", so
// it shows up as a mismatch in the comparison rather than as an exception.
std::vector<std::string> chats(const std::vector<test::RecordedRequest>& calls) {
  std::vector<std::string> out;
  out.reserve(calls.size());
  for (const auto& call : calls) out.push_back(call.part("chat_id").value_or("?"));
  return out;
}

// Reads each subscriber back from the database in input order and collects its active flag. A
// failed lookup throws, so a row that is missing or unreadable fails the test instead of reading
// as inactive.
std::vector<bool> active_flags(db::Executor& exec, const std::vector<Subscriber>& subscribers) {
  std::vector<bool> out;
  for (const auto& s : subscribers) {
    auto got = Subscriber::get(exec, s.id);
    if (!got) throw std::runtime_error(got.error().message);
    out.push_back(got->active);
  }
  return out;
}

class NotifyTest : public ::testing::Test {
 protected:
  // Rows must exist before a send for a deactivation to have something to mark; tests that skip
  // this only check calls or tallies.
  void store(const std::vector<Subscriber>& subscribers) {
    for (const auto& s : subscribers) ASSERT_TRUE(Subscriber::create(scratch.pool(), s).ok());
  }
  test::ScratchDb scratch;
  test::BotApi api;
  telegram::Delivery delivery{http::Options{}};
};

TEST_F(NotifyTest, ABlockedSubscriberAmongThreeIsTheOnlyOneMarked) {
  std::vector subscribers = {person(1, "ann"), person(5000000000, "bob"), person(3, "cid")};
  store(subscribers);
  api.answer(5000000000,
             {403, R"({"ok":false,"error_code":403,"description":"Forbidden: USER_IS_BLOCKED"})"});

  auto message = prices(api.base());
  // Legacy overload: a deliver function plus a Delivery, with no failure callback.
  notify_subscribers(message, subscribers, telegram::deliver_media_group, delivery, scratch.pool());

  auto calls = api.calls();
  // Sends follow list order, and the blocked subscriber in the middle does not stop the third
  // send.
  EXPECT_EQ(chats(calls), (std::vector<std::string>{"1", "5000000000", "3"}));
  // Every recipient got the whole message: each send consumed its own copy.
  for (const auto& call : calls) {
    EXPECT_EQ(call.path, "/bot42:token/sendMediaGroup");
    EXPECT_EQ(call.part("file1"), "a,b\n1,2\n");
  }
  // USER_IS_BLOCKED is an unreachable cause, so only bob's row turns inactive.
  EXPECT_EQ(active_flags(scratch.pool(), subscribers), (std::vector{true, false, true}));
}

// Table of replies against the expected active flag. Matching is on the exact description text,
// which may be JSON-wrapped or a bare body. A lowercase variant, a 500 with an empty body, and a
// 200 whose body says ok:false all leave the subscriber active.
TEST_F(NotifyTest, OnlyUnreachableCausesDeactivate) {
  struct Row {
    const char* what;
    int status;
    std::string body;
    bool stays_active;
  };
  const std::vector<Row> rows = {
      {"chat not found", 400,
       R"({"ok":false,"error_code":400,"description":"Bad Request: chat not found"})", false},
      {"USER_IS_BLOCKED", 403, "USER_IS_BLOCKED", false},
      {"blocked by the user", 403,
       R"({"ok":false,"error_code":403,"description":"Forbidden: bot was blocked by the user"})",
       false},
      {"deactivated", 403,
       R"({"ok":false,"error_code":403,"description":"Forbidden: user is deactivated"})", false},
      {"never started", 403,
       R"({"ok":false,"error_code":403,"description":"Forbidden: bot can't initiate conversation with a user"})",
       false},
      {"a bot", 403,
       R"({"ok":false,"error_code":403,"description":"Forbidden: bot can't send messages to bots"})",
       false},
      {"other refusal", 400,
       R"({"ok":false,"error_code":400,"description":"Bad Request: message is too long"})", true},
      {"other case", 400, "bad request: chat not found", true},
      {"server error", 500, "", true},
      {"200 with error body", 200, R"({"ok":false,"description":"Bad Request: chat not found"})",
       true},
  };
  // Subscriber i+1 gets row i's reply, so flags[i] lines up with rows[i] below.
  std::vector<Subscriber> subscribers;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    subscribers.push_back(person(static_cast<std::int64_t>(i + 1), "u" + std::to_string(i)));
    api.answer(static_cast<std::int64_t>(i + 1), {rows[i].status, rows[i].body});
  }
  // Storing after the answers are set is harmless; the answers only matter once notify_subscribers
  // runs.
  store(subscribers);

  notify_subscribers(prices(api.base()), subscribers, telegram::deliver_media_group, delivery,
                     scratch.pool());

  // One call per row: deactivating a subscriber never cuts the fan-out short.
  EXPECT_EQ(api.calls().size(), rows.size());
  auto flags = active_flags(scratch.pool(), subscribers);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Names the row in any failure message, since the loop alone would not say which cause
    // misbehaved.
    SCOPED_TRACE(rows[i].what);
    EXPECT_EQ(flags[i], rows[i].stays_active);
  }
}

// The closing server yields transport failures with no Telegram description. These reach the
// callback as telegram::send diagnostics but never count as unreachable.
TEST_F(NotifyTest, TransportFailuresLeaveSubscribersActive) {
  std::vector subscribers = {person(1, "ann"), person(2, "bob")};
  store(subscribers);
  test::ClosingServer closing;
  int failures = 0;
  notify_subscribers(prices(closing.base()), subscribers, telegram::deliver_media_group, delivery,
                     scratch.pool(), [&](const Diagnostic& failure, const Subscriber&) {
                       EXPECT_EQ(failure.code, "telegram::send");
                       ++failures;
                     });
  // Both subscribers failed, and each failure was reported once.
  EXPECT_EQ(failures, 2);
  EXPECT_EQ(active_flags(scratch.pool(), subscribers), (std::vector{true, true}));
}

// The reporter writes the command code, a blank line, the filled-in context, then the failure's
// context and cause. Subscriber 2 succeeds and writes nothing; the loop goes on after each report.
TEST_F(NotifyTest, MonthlyReporterWritesOneReportPerFailureAndGoesOn) {
  std::vector subscribers = {person(1, "jane"), person(2, "ok"), person(3, "max_1"), person(4, "")};
  // With no username the report names the subscriber by id alone ("subscriber 4"), without the
  // "name (id)" form used for jane and max_1.
  subscribers[3].username.reset();  // named by the id
  store(subscribers);
  // "chat not found" deactivates jane. The "wrong file" refusals for 3 and 4 are reported but
  // leave those subscribers active, as the last expectation shows.
  api.answer(1, {400, R"({"ok":false,"description":"Bad Request: chat not found"})"});
  api.answer(3, {400, R"({"ok":false,"description":"Bad Request: wrong file"})"});
  api.answer(4, {400, R"({"ok":false,"description":"Bad Request: wrong file"})"});
  std::ostringstream err;
  Reporter reporter(err);

  notify_subscribers(prices(api.base()), subscribers, telegram::deliver_media_group, delivery,
                     scratch.pool(),
                     send_failure_reporter(reporter, "command::get-monthly-data",
                                           "Attempt to send stock beta CSV to subscriber {}."));

  EXPECT_EQ(err.str(),
            "command::get-monthly-data\n"
            "\n"
            "  x Attempt to send stock beta CSV to subscriber jane (1).\n"
            "  `-> Telegram API call failed.\n"
            "      Bad Request: chat not found\n"
            "command::get-monthly-data\n"
            "\n"
            "  x Attempt to send stock beta CSV to subscriber max_1 (3).\n"
            "  `-> Telegram API call failed.\n"
            "      Bad Request: wrong file\n"
            "command::get-monthly-data\n"
            "\n"
            "  x Attempt to send stock beta CSV to subscriber 4.\n"
            "  `-> Telegram API call failed.\n"
            "      Bad Request: wrong file\n");
  EXPECT_EQ(api.calls().size(), 4u);
  EXPECT_EQ(active_flags(scratch.pool(), subscribers), (std::vector{false, true, true, true}));
}

// The subscribers are never stored and the table is dropped, so each deactivation fails. The run
// still reaches both chats without throwing, and nothing is reported because no callback is given.
TEST_F(NotifyTest, AFailedDeactivationIsDiscarded) {
  std::vector subscribers = {person(1, "ann"), person(2, "bob")};
  // answer_others sets the reply for every chat without an answer of its own.
  api.answer_others({400, "Bad Request: chat not found"});
  ASSERT_TRUE(scratch.pool().execute("DROP TABLE `subscriber`").ok());
  notify_subscribers(prices(api.base()), subscribers, telegram::deliver_media_group, delivery,
                     scratch.pool());
  EXPECT_EQ(chats(api.calls()), (std::vector<std::string>{"1", "2"}));
}

// With a transaction as executor, marks are visible through that transaction before commit and
// persist after it.
TEST_F(NotifyTest, MarksOnTheCallersTransaction) {
  std::vector subscribers = {person(1, "ann"), person(2, "bob")};
  store(subscribers);
  api.answer(2, {400, "Bad Request: chat not found"});
  // A link message sent with deliver_document goes out as sendDocument, as the last expectation
  // checks on bob's call.
  auto links = telegram::add_link(telegram::LinkMessage::create(settings_for(api.base())),
                                  "https://cdn.cse.lk/r.pdf", "Report");
  {
    auto tx = db::start_transaction(scratch.pool());
    ASSERT_TRUE(tx.ok()) << tx.error().message;
    notify_subscribers(links, subscribers, telegram::deliver_document, delivery, *tx);
    // Read through the same transaction, so bob's mark shows before anything is committed.
    EXPECT_EQ(active_flags(*tx, subscribers), (std::vector{true, false}));
    ASSERT_TRUE(db::commit_transaction(std::move(*tx)).ok());
  }
  EXPECT_EQ(active_flags(scratch.pool(), subscribers), (std::vector{true, false}));
  EXPECT_EQ(api.calls()[1].path, "/bot42:token/sendDocument");
}

TEST_F(NotifyTest, AdministratorSendGoesToAdminidAndReturnsItsFailure) {
  ASSERT_TRUE(send_to_admin(prices(api.base()), telegram::deliver_media_group, delivery).ok());
  api.answer(900, {400, "Bad Request: chat not found"});
  auto failed = send_to_admin(prices(api.base()), telegram::deliver_media_group, delivery);
  ASSERT_FALSE(failed.ok());
  // The failure comes back as a value rather than through a callback. Its message is the
  // description alone, and "Telegram API call failed." sits in context.
  EXPECT_EQ(failed.error().code, "telegram::send");
  EXPECT_EQ(failed.error().message, "Bad Request: chat not found");
  EXPECT_EQ(failed.error().context, "Telegram API call failed.");
  EXPECT_EQ(chats(api.calls()), (std::vector<std::string>{"900", "900"}));
}

// Exact, case-sensitive matching against the six phrases, which may also appear as the description
// of a JSON body. A capitalised "Chat", a truncated phrase, lowercase "user_is_blocked", a
// different 403 phrase and the empty string are all rejected.
TEST(Unreachable, MatchesTheSixPhrasesExactly) {
  struct Row {
    const char* cause;
    bool unreachable;
  };
  const Row rows[] = {
      {"Bad Request: chat not found", true},
      {"{\"description\":\"Bad Request: chat not found\"}", true},
      {"USER_IS_BLOCKED", true},
      {"Forbidden: bot was blocked by the user", true},
      {"Forbidden: user is deactivated", true},
      {"Forbidden: bot can't initiate conversation with a user", true},
      {"Forbidden: bot can't send messages to bots", true},
      {"Bad Request: Chat not found", false},
      {"Forbidden: bot can't initiate conversation", false},
      {"user_is_blocked", false},
      {"Forbidden: bot was kicked from the group chat", false},
      {"", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.cause);
    EXPECT_EQ(is_unreachable(row.cause), row.unreachable);
  }
}

// The command code replaces the failure's code. message is the failure's context, then a newline
// and the description taken from the body; an empty cause leaves the context alone. context fills
// {} with "username (id)", or with the id when the username is absent or empty.
TEST(SendFailed, NamesTheSubscriberAndEndsWithTheCause) {
  struct Row {
    const char* what;
    Diagnostic failure;
    std::optional<std::string> username;
    std::string message;
    std::string context;
  };
  // Shapes a failure like the one a Telegram send produces: the raw body as cause, wrapped in the
  // API-call context.
  const auto send = [](std::string_view cause) {
    return Diagnostic::make("telegram::send", cause).wrap("Telegram API call failed.");
  };
  const std::vector<Row> rows = {
      {"refusal",
       send(
           R"({"ok":false,"error_code":403,"description":"Forbidden: bot was blocked by the user"})"),
       "bob_x", "Telegram API call failed.\nForbidden: bot was blocked by the user",
       "Attempt to send stock beta CSV to subscriber bob_x (6661234)."},
      {"rate limit",
       send(R"({"ok":false,"error_code":429,"description":"Too Many Requests: retry after 120",)"
            R"("parameters":{"retry_after":120}})"),
       std::nullopt, "Telegram API call failed.\nToo Many Requests: retry after 120",
       "Attempt to send stock beta CSV to subscriber 6661234."},
      {"time-out", send("Request time-out: no complete reply within 120 s"), "jane",
       "Telegram API call failed.\nRequest time-out: no complete reply within 120 s",
       "Attempt to send stock beta CSV to subscriber jane (6661234)."},
      {"empty body", send(""), "jane", "Telegram API call failed.",
       "Attempt to send stock beta CSV to subscriber jane (6661234)."},
      {"no form",
       Diagnostic::make("telegram::form", "").wrap("Convert attachment to multipart form"), "",
       "Convert attachment to multipart form",
       "Attempt to send stock beta CSV to subscriber 6661234."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto subscriber = person(6661234, "");
    subscriber.username = row.username;
    auto d = send_failed(row.failure, subscriber, "command::get-monthly-data",
                         "Attempt to send stock beta CSV to subscriber {}.");
    EXPECT_EQ(d.code, "command::get-monthly-data");
    EXPECT_EQ(d.message, row.message);
    EXPECT_EQ(d.context, row.context);
  }
}

// 400 and 403 bodies are Refused, while 429, 500, non-JSON bodies and transport texts are
// Retryable. The reason is the JSON description, the first line of a non-JSON body ("<html>"), or
// the whole transport text. A form failure has an empty cause, is Refused, and its context becomes
// the reason.
TEST(ReadSendFailure, RefusalsAreFinalAndEverythingElseMayPassLater) {
  struct Row {
    const char* what;
    Diagnostic failure;
    telegram::FailureKind kind;
    std::string reason;
  };
  using telegram::FailureKind;
  // Wraps a cause the way a Telegram send failure is wrapped, so read_send_failure sees
  // real-looking input.
  const auto send = [](std::string_view cause) {
    return Diagnostic::make("telegram::send", cause).wrap("Telegram API call failed.");
  };
  const std::vector<Row> rows = {
      {"400", send(R"({"ok":false,"error_code":400,"description":"Bad Request: wrong file"})"),
       FailureKind::Refused, "Bad Request: wrong file"},
      {"403", send(R"({"ok":false,"error_code":403,"description":"Forbidden: no"})"),
       FailureKind::Refused, "Forbidden: no"},
      {"429",
       send(R"({"ok":false,"error_code":429,"description":"Too Many Requests: retry after 9"})"),
       FailureKind::Retryable, "Too Many Requests: retry after 9"},
      {"500", send(R"({"ok":false,"error_code":500,"description":"Internal Server Error"})"),
       FailureKind::Retryable, "Internal Server Error"},
      {"proxy page", send("<html>\n<h1>502 Bad Gateway</h1>\n</html>"), FailureKind::Retryable,
       "<html>"},
      {"transport", send("Connect time-out: no connection within 10 s"), FailureKind::Retryable,
       "Connect time-out: no connection within 10 s"},
      {"no form",
       Diagnostic::make("telegram::form", "").wrap("Convert attachment to multipart form"),
       FailureKind::Refused, "Convert attachment to multipart form"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto read = telegram::read_send_failure(row.failure);
    EXPECT_EQ(read.kind, row.kind);
    EXPECT_EQ(read.reason, row.reason);
  }
}

// Several sends in flight: what each call carried, the in-flight bound, the pace, the pauses.
class ParallelTest : public NotifyTest {
 protected:
  // Subscribers 1..count named u1..; they are not stored unless a test calls store.
  static std::vector<Subscriber> people(int count) {
    std::vector<Subscriber> out;
    for (int i = 1; i <= count; ++i) out.push_back(person(i, "u" + std::to_string(i)));
    return out;
  }
  // Counts the calls that carried file bytes rather than file ids.
  static std::size_t uploads(const std::vector<test::RecordedRequest>& calls) {
    return static_cast<std::size_t>(std::count_if(
        calls.begin(), calls.end(), [](const auto& c) { return c.part("file1").has_value(); }));
  }
  // A Delivery at `rate` over a session of its own, as a run with several sends in flight has,
  // after a first text to chat 0: loading libcurl and starting the session's thread are not
  // what the tests of start order time.
  struct Paced {
    // The constructor sends one text to chat 0 before any timed work. This is why later chat lists
    // begin with "0", and it throws if that send fails.
    Paced(std::string api, std::int64_t rate)
        : base(std::move(api)), delivery(with_session(), rate) {
      if (!text(0)) throw std::runtime_error("the first text was not sent");
    }
    // Gives the Delivery its own HTTP session object.
    static http::Options with_session() {
      http::Options options;
      options.session = http::Session::create();
      return options;
    }
    // A plain text send to one chat through this Delivery, used both for warm-up and by the custom
    // SendTo below.
    Result<void> text(std::int64_t chat) {
      return telegram::deliver_message(telegram::TextMessage::create(settings_for(base), "Hello"),
                                       chat, delivery);
    }
    std::string base;
    telegram::Delivery delivery;
  };
  // Sends as fast as the stand-in answers: the pace is not what these tests look at.
  telegram::Delivery quick{
      http::Options{}, std::chrono::milliseconds(1),
      [](telegram::Delivery::Clock::duration d) { std::this_thread::sleep_for(d); },
      [] { return telegram::Delivery::Clock::now(); }};
};

TEST_F(ParallelTest, TheFilesAreUploadedOnceAndEveryLaterSendNamesThem) {
  api.answer_with_file_ids();
  const auto subscribers = people(20);
  auto message = prices(api.base());
  // A second attachment, so the first call must carry both file1 and file2.
  message = telegram::attach(std::move(message), "i\n", "indexes.csv", "Indexes\\\\.");

  // Parallel overload: a Delivery, an executor, no reporter, and up to 8 sends in flight. Nothing
  // fails, so unstored subscribers need no rows.
  const auto tally = notify_subscribers(message, subscribers, quick, scratch.pool(), nullptr, 8);

  EXPECT_EQ(tally.sent, 20u);
  const auto calls = api.calls();
  ASSERT_EQ(calls.size(), 20u);
  EXPECT_EQ(uploads(calls), 1u);
  ASSERT_TRUE(calls[0].part("file2"));
  for (std::size_t i = 1; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(calls[i].part("file1") || calls[i].part("file2"));
    const auto media = calls[i].part("media").value_or("");
    EXPECT_NE(media.find(R"("media": "id:prices.csv")"), std::string::npos) << media;
    EXPECT_NE(media.find(R"("media": "id:indexes.csv")"), std::string::npos) << media;
  }
  // With eight in flight, arrival order can vary, so chats are sorted numerically; a string sort
  // would put "10" before "2".
  auto sorted = chats(calls);
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return std::stoi(a) < std::stoi(b); });
  std::vector<std::string> everyone;
  for (int i = 1; i <= 20; ++i) everyone.push_back(std::to_string(i));
  EXPECT_EQ(sorted, everyone);
}

// With one send in flight, subscriber 1's refusal yields no file ids, so subscriber 2 uploads
// again: 2 uploads, 4 sent.
TEST_F(ParallelTest, AFailedFirstSendLeavesTheUploadToTheNext) {
  api.answer_with_file_ids();
  api.answer(
      1,
      {403,
       R"({"ok":false,"error_code":403,"description":"Forbidden: bot was blocked by the user"})"});
  const auto subscribers = people(5);
  store(subscribers);

  const auto tally =
      notify_subscribers(prices(api.base()), subscribers, quick, scratch.pool(), nullptr, 1);

  EXPECT_EQ(tally.sent, 4u);
  const auto calls = api.calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(chats(calls), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_TRUE(calls[0].part("file1"));
  EXPECT_TRUE(calls[1].part("file1"));
  EXPECT_EQ(uploads(calls), 2u);
}

// Each reply is held 40 ms while a counter records the peak number of concurrent requests, checked
// for bounds 1, 4 and 8.
TEST_F(ParallelTest, NoMoreSendsAreInFlightThanAllowed) {
  // Declared once: the stand-in's threads reach them across a socket, which orders nothing a
  // thread sanitizer sees, so a fresh pair at the same stack address would read as a race.
  std::atomic<int> in_flight = 0;
  std::atomic<int> most = 0;
  // answer_others is replaced each round, so each round's handler resets and reads that round's
  // counters.
  for (const std::size_t parallel : {std::size_t{1}, std::size_t{4}, std::size_t{8}}) {
    SCOPED_TRACE(parallel);
    in_flight = 0;
    most = 0;
    api.answer_others([&](const test::RecordedRequest& call) {
      const int now = ++in_flight;
      int seen = most.load();
      // Raises the peak to now unless another thread already stored a higher value; on failure
      // seen is reloaded and the loop retries.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      --in_flight;
      return test::reply_with_file_ids(call);
    });
    const auto subscribers = people(24);
    const auto tally = notify_subscribers(prices(api.base()), subscribers, quick, scratch.pool(),
                                          nullptr, parallel);
    EXPECT_EQ(tally.sent, 24u);
    // Held replies let every allowed send start: the bound is reached, never passed.
    EXPECT_EQ(most.load(), static_cast<int>(parallel));
  }
}

// 40 sends at 100 starts per second with 8 in flight, each reply held 100 ms. Arrival order must
// equal list order after the warm-up text to chat 0, and the peak must reach exactly 8.
TEST_F(ParallelTest, SendsStartInListOrder) {
  std::atomic<int> in_flight = 0;
  std::atomic<int> most = 0;
  // Held replies keep eight sends in flight while the later ones start; the first send's
  // upload holds the next seven back until its file_ids are known.
  api.answer_others([&](const test::RecordedRequest& call) {
    const int now = ++in_flight;
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    std::this_thread::sleep_for(milliseconds(100));
    --in_flight;
    return test::reply_with_file_ids(call);
  });
  Paced paced(api.base(), 100);
  const auto subscribers = people(40);

  const auto tally = notify_subscribers(prices(api.base()), subscribers, paced.delivery,
                                        scratch.pool(), nullptr, 8);

  EXPECT_EQ(tally.sent, 40u);
  std::vector<std::string> everyone = {"0"};
  for (int i = 1; i <= 40; ++i) everyone.push_back(std::to_string(i));
  EXPECT_EQ(chats(api.calls()), everyone);
  EXPECT_EQ(most.load(), 8);
}

// A place whose send fails before any call lets the next start; one that makes two calls is
// started by its first.
TEST_F(ParallelTest, PlacesWithoutACallOrWithTwoKeepTheOrder) {
  // Replies are delayed 20 ms so several places overlap in time.
  api.answer_others([](const test::RecordedRequest& call) {
    std::this_thread::sleep_for(milliseconds(20));
    return test::reply_with_file_ids(call);
  });
  Paced paced(api.base(), 50);
  // Chats divisible by 3 fail before any call, those with remainder 1 make two calls, the rest
  // make one. For 30 people that gives 20 sent and 1 + 10×2 + 10 = 31 calls, counting the warm-up.
  const SendTo send = [&](std::int64_t chat) -> Result<void> {
    if (chat % 3 == 0) return Diagnostic::make("test::none", "nothing to send");
    TRY(paced.text(chat));
    if (chat % 3 == 1) TRY(paced.text(chat));
    return {};
  };
  const auto subscribers = people(30);

  // Generic fan-out taking any SendTo, with up to 8 in flight.
  const auto tally = send_to_subscribers(subscribers, send, scratch.pool(), nullptr, 8);

  EXPECT_EQ(tally.sent, 20u);
  std::vector<std::string> firsts, expected = {"0"};
  // Keeps only each chat's first call, since that is what the start order is judged by.
  for (const auto& chat : chats(api.calls()))
    if (std::find(firsts.begin(), firsts.end(), chat) == firsts.end()) firsts.push_back(chat);
  for (int i = 1; i <= 30; ++i)
    if (i % 3 != 0) expected.push_back(std::to_string(i));
  EXPECT_EQ(firsts, expected);
  EXPECT_EQ(api.calls().size(), 31u);
}

TEST_F(ParallelTest, StartsArePacedToTheRate) {
  api.answer_with_file_ids();
  // A Delivery limited to 50 starts per second, i.e. a 20 ms gap.
  telegram::Delivery fifty(http::Options{}, 50);
  const auto subscribers = people(100);
  // The clock starts before the fan-out; only a lower bound is checked, since an upper bound would
  // depend on the machine.
  const auto started = std::chrono::steady_clock::now();
  const auto tally =
      notify_subscribers(prices(api.base()), subscribers, fifty, scratch.pool(), nullptr, 8);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(tally.sent, 100u);
  // 99 gaps of 20 ms between the first start and the last.
  EXPECT_GE(took, std::chrono::milliseconds(1980));
}

// Only chat 6's first request gets a 429 with retry_after 1; exchange makes sure the refusal
// happens once. The send is retried, giving 16 sent and 17 calls.
TEST_F(ParallelTest, A429PausesEveryStart) {
  std::atomic<bool> limited = false;
  api.answer_others([&](const test::RecordedRequest& call) {
    if (call.part("chat_id") == "6" && !limited.exchange(true))
      return test::Reply{
          429,
          R"({"ok":false,"error_code":429,"description":"Too Many Requests: retry after 1","parameters":{"retry_after":1}})"};
    return test::reply_with_file_ids(call);
  });
  const auto subscribers = people(16);

  const auto tally =
      notify_subscribers(prices(api.base()), subscribers, quick, scratch.pool(), nullptr, 4);

  EXPECT_EQ(tally.sent, 16u);
  const auto calls = api.calls();
  ASSERT_EQ(calls.size(), 17u);
  const auto refused = std::find_if(calls.begin(), calls.end(),
                                    [](const auto& c) { return c.part("chat_id") == "6"; });
  ASSERT_NE(refused, calls.end());
  // Sends started before the 429 came back may still arrive just after it; none starts later
  // until its second is over.
  const auto at = refused->arrived;
  for (const auto& call : calls) {
    SCOPED_TRACE(call.part("chat_id").value_or("?"));
    const auto after = call.arrived - at;
    // Calls arriving up to 100 ms after the 429 were already under way. Between that and 950 ms, a
    // margin below the one-second pause, nothing may arrive.
    EXPECT_FALSE(after > std::chrono::milliseconds(100) && after < std::chrono::milliseconds(950));
  }
  // The last call, at the latest the retry, comes after the pause.
  EXPECT_GE(calls.back().arrived - at, std::chrono::milliseconds(950));
}

// The document URL is refused with "failed to get HTTP URL content". That first sendDocument is
// followed by six sendMessage texts, so subscriber 1 is reached by text as well, for 7 calls and 6
// sent.
TEST_F(ParallelTest, AnUnfetchableDocumentIsAnnouncedAsAText) {
  const std::string url = "https://cdn.example/reports/a(1).pdf";
  api.answer_others(test::reply_with_file_ids);
  api.answer_document(
      url,
      {400,
       R"({"ok":false,"error_code":400,"description":"Bad Request: failed to get HTTP URL content"})"});
  const auto links = telegram::add_link(telegram::LinkMessage::create(settings_for(api.base())),
                                        url, "*JKH* report\\.");
  const auto subscribers = people(6);

  const auto tally = notify_subscribers(links, subscribers, quick, scratch.pool(), nullptr, 4);

  EXPECT_EQ(tally.sent, 6u);
  const auto calls = api.calls();
  ASSERT_EQ(calls.size(), 7u);
  // The link was given to Telegram once; everyone heard of the report.
  EXPECT_EQ(test::method(calls[0]), "sendDocument");
  for (std::size_t i = 1; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(test::method(calls[i]), "sendMessage");
    // The caption, a blank line, then a link. Its text escapes ".", "(" and ")", while its target
    // escapes only ")".
    EXPECT_EQ(calls[i].part("text"),
              "*JKH* report\\.\n\n[https://cdn\\.example/reports/a\\(1\\)\\.pdf]"
              "(https://cdn.example/reports/a(1\\).pdf)");
  }
}

TEST_F(ParallelTest, AReachableLinkIsGivenOnceAndItsFileIdNamedAfter) {
  api.answer_with_file_ids();
  const std::string url = "https://cdn.example/r.pdf";
  const auto links =
      telegram::add_link(telegram::LinkMessage::create(settings_for(api.base())), url, "caption");
  const auto tally = notify_subscribers(links, people(5), quick, scratch.pool(), nullptr, 4);
  EXPECT_EQ(tally.sent, 5u);
  const auto calls = api.calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].part("document"), url);
  for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].part("document"), "id:" + url);
}

// Every send is refused as blocked. conclude fails the run and reports "Sent to 0 of 6
// subscribers.", and all six rows are deactivated.
TEST_F(ParallelTest, NobodyReachedFailsTheRun) {
  api.answer_others(
      {403,
       R"({"ok":false,"error_code":403,"description":"Forbidden: bot was blocked by the user"})"});
  const auto subscribers = people(6);
  store(subscribers);
  std::ostringstream out;
  Reporter reporter(out);

  const auto tally =
      notify_subscribers(prices(api.base()), subscribers, quick, scratch.pool(), nullptr, 4);
  // conclude turns a tally with nothing sent into a failed Result, writing its summary to the
  // reporter.
  const auto concluded = conclude(tally, "test::notify", reporter);

  EXPECT_EQ(tally.sent, 0u);
  ASSERT_FALSE(concluded.ok());
  EXPECT_NE(out.str().find("Sent to 0 of 6 subscribers."), std::string::npos) << out.str();
  EXPECT_EQ(active_flags(scratch.pool(), subscribers), std::vector<bool>(6, false));
}

}  // namespace
}  // namespace tolvane::command
