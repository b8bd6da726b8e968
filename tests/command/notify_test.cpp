// The fan-out against a stand-in Bot API and a real database: order, marking, reporting.
#include "command/notify.hpp"
#include "telegram/delivery.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "db/db.hpp"
#include "kit/bot_api.hpp"
#include "kit/loopback.hpp"
#include "support/scratch_db.hpp"
#include "telegram/send_failure.hpp"

namespace tolvane::command {
namespace {

using namespace std::chrono;
using telegram::model::Subscriber;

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

telegram::FileMessage prices(const std::string& api) {
  return telegram::attach(telegram::FileMessage::create(settings_for(api)), "a,b\n1,2\n",
                          "prices.csv", telegram::escape_markdown("Stock price list as of today."));
}

std::vector<std::string> chats(const std::vector<test::RecordedRequest>& calls) {
  std::vector<std::string> out;
  out.reserve(calls.size());
  for (const auto& call : calls) out.push_back(call.part("chat_id").value_or("?"));
  return out;
}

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
  notify_subscribers(message, subscribers, telegram::deliver_media_group, delivery, scratch.pool());

  auto calls = api.calls();
  EXPECT_EQ(chats(calls), (std::vector<std::string>{"1", "5000000000", "3"}));
  // Every recipient got the whole message: each send consumed its own copy.
  for (const auto& call : calls) {
    EXPECT_EQ(call.path, "/bot42:token/sendMediaGroup");
    EXPECT_EQ(call.part("file1"), "a,b\n1,2\n");
  }
  EXPECT_EQ(active_flags(scratch.pool(), subscribers), (std::vector{true, false, true}));
}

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
  std::vector<Subscriber> subscribers;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    subscribers.push_back(person(static_cast<std::int64_t>(i + 1), "u" + std::to_string(i)));
    api.answer(static_cast<std::int64_t>(i + 1), {rows[i].status, rows[i].body});
  }
  store(subscribers);

  notify_subscribers(prices(api.base()), subscribers, telegram::deliver_media_group, delivery,
                     scratch.pool());

  EXPECT_EQ(api.calls().size(), rows.size());
  auto flags = active_flags(scratch.pool(), subscribers);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].what);
    EXPECT_EQ(flags[i], rows[i].stays_active);
  }
}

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
  EXPECT_EQ(failures, 2);
  EXPECT_EQ(active_flags(scratch.pool(), subscribers), (std::vector{true, true}));
}

TEST_F(NotifyTest, MonthlyReporterWritesOneReportPerFailureAndGoesOn) {
  std::vector subscribers = {person(1, "jane"), person(2, "ok"), person(3, "max_1"), person(4, "")};
  subscribers[3].username.reset();  // named by the id
  store(subscribers);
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

TEST_F(NotifyTest, AFailedDeactivationIsDiscarded) {
  std::vector subscribers = {person(1, "ann"), person(2, "bob")};
  api.answer_others({400, "Bad Request: chat not found"});
  ASSERT_TRUE(scratch.pool().execute("DROP TABLE `subscriber`").ok());
  notify_subscribers(prices(api.base()), subscribers, telegram::deliver_media_group, delivery,
                     scratch.pool());
  EXPECT_EQ(chats(api.calls()), (std::vector<std::string>{"1", "2"}));
}

TEST_F(NotifyTest, MarksOnTheCallersTransaction) {
  std::vector subscribers = {person(1, "ann"), person(2, "bob")};
  store(subscribers);
  api.answer(2, {400, "Bad Request: chat not found"});
  auto links = telegram::add_link(telegram::LinkMessage::create(settings_for(api.base())),
                                  "https://cdn.cse.lk/r.pdf", "Report");
  {
    auto tx = db::start_transaction(scratch.pool());
    ASSERT_TRUE(tx.ok()) << tx.error().message;
    notify_subscribers(links, subscribers, telegram::deliver_document, delivery, *tx);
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
  EXPECT_EQ(failed.error().code, "telegram::send");
  EXPECT_EQ(failed.error().message, "Bad Request: chat not found");
  EXPECT_EQ(failed.error().context, "Telegram API call failed.");
  EXPECT_EQ(chats(api.calls()), (std::vector<std::string>{"900", "900"}));
}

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

TEST(SendFailed, NamesTheSubscriberAndEndsWithTheCause) {
  struct Row {
    const char* what;
    Diagnostic failure;
    std::optional<std::string> username;
    std::string message;
    std::string context;
  };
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

TEST(ReadSendFailure, RefusalsAreFinalAndEverythingElseMayPassLater) {
  struct Row {
    const char* what;
    Diagnostic failure;
    telegram::FailureKind kind;
    std::string reason;
  };
  using telegram::FailureKind;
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

}  // namespace
}  // namespace tolvane::command
