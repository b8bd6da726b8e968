// The connection loops in process: HTTP/1.1 and HTTP/2 served by serve_connection on a real
// run time and blocking pool, the peer on the other end of a socket pair, the updates stored in
// a real SQLite file. Checks run in the order the loops run them; a stop lets requests in
// flight finish.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <cstring>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "db/db.hpp"
#include "http/client.hpp"
#include "httpd/connection.hpp"
#include "json/reader.hpp"
#include "kit/bot_api.hpp"
#include "kit/h2_client.hpp"
#include "kit/markdown_v2.hpp"
#include "kit/raw_peer.hpp"
#include "support/market_db.hpp"
#include "support/scratch_db.hpp"
#include "telegram/delivery.hpp"

namespace tolvane::httpd {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::string_literals;

constexpr const char* text_plain = "text/plain; charset=utf-8";
const Reply empty_ok{200, std::nullopt, ""};
const Reply not_allowed{405, text_plain, "HTTP method not allowed"};
const Reply unauthorized{401, text_plain, "The request's secret token is missing or wrong"};
const Reply too_large{413, text_plain, "Request body is larger than 1 MiB"};
const Reply healthy{200, text_plain, "ok"};
constexpr const char* too_large_line = "Refused a request: 413, body larger than 1 MiB\n";
constexpr const char* unauthorized_line = "Refused a request: 401, secret token missing or wrong\n";
const std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
const Reply handled{200, text_plain, ""};

// Updates in the shapes Telegram sends them.
constexpr const char* private_start = R"({"update_id": 1, "message": {"message_id": 17,
  "from": {"id": 7000000001, "is_bot": false, "first_name": "Ann", "username": "ann_l",
    "language_code": "en"},
  "chat": {"id": 7000000001, "first_name": "Ann", "username": "ann_l", "type": "private"},
  "date": 1768364400, "text": "/start", "entities": [{"offset": 0, "length": 6, "type": "bot_command"}]}})";
constexpr const char* private_start_without_user_name = R"({"update_id": 2, "message": {
  "message_id": 3, "from": {"id": 7000000002, "is_bot": false, "first_name": "Bo", "last_name": "Ek"},
  "chat": {"id": 7000000002, "first_name": "Bo", "last_name": "Ek", "type": "private"},
  "date": 1768364400, "text": "/start", "entities": [{"offset": 0, "length": 6, "type": "bot_command"}]}})";
constexpr const char* private_subscribe_with_bot_name = R"({"update_id": 3, "message": {
  "message_id": 18, "from": {"id": 7000000001, "is_bot": false, "first_name": "Ann", "username": "ann_l"},
  "chat": {"id": 7000000001, "first_name": "Ann", "username": "ann_l", "type": "private"},
  "date": 1768364400, "text": "/subscribe@tolvane_bot",
  "entities": [{"offset": 0, "length": 22, "type": "bot_command"}]}})";
constexpr const char* private_start_after_a_word = R"({"update_id": 4, "message": {"message_id": 19,
  "from": {"id": 7000000001, "is_bot": false, "first_name": "Ann", "username": "ann_l"},
  "chat": {"id": 7000000001, "first_name": "Ann", "username": "ann_l", "type": "private"},
  "date": 1768364400, "text": "hello /start", "entities": [{"offset": 6, "length": 6, "type": "bot_command"}]}})";
constexpr const char* group_start = R"({"update_id": 5, "message": {"message_id": 40,
  "from": {"id": 7000000001, "is_bot": false, "first_name": "Ann", "username": "ann_l"},
  "chat": {"id": -4012345678, "title": "Traders", "type": "group", "all_members_are_administrators": true},
  "date": 1768364400, "text": "/start", "entities": [{"offset": 0, "length": 6, "type": "bot_command"}]}})";
// An anonymous group administrator writes as Telegram's GroupAnonymousBot.
constexpr const char* supergroup_anonymous_start = R"({"update_id": 6, "message": {"message_id": 41,
  "from": {"id": 1087968824, "is_bot": true, "first_name": "Group", "username": "GroupAnonymousBot"},
  "sender_chat": {"id": -1001234567890, "title": "Traders", "type": "supergroup"},
  "chat": {"id": -1001234567890, "title": "Traders", "type": "supergroup"},
  "date": 1768364400, "text": "/start@tolvane_bot",
  "entities": [{"offset": 0, "length": 18, "type": "bot_command"}]}})";
constexpr const char* channel_post = R"({"update_id": 7, "channel_post": {"message_id": 9,
  "sender_chat": {"id": -1001987654321, "title": "Market news", "type": "channel"},
  "chat": {"id": -1001987654321, "title": "Market news", "type": "channel"},
  "date": 1768364400, "text": "/start", "entities": [{"offset": 0, "length": 6, "type": "bot_command"}]}})";
constexpr const char* private_blocked = R"({"update_id": 8, "my_chat_member": {
  "chat": {"id": 7000000001, "first_name": "Ann", "username": "ann_l", "type": "private"},
  "from": {"id": 7000000001, "is_bot": false, "first_name": "Ann", "username": "ann_l"},
  "date": 1768364400,
  "old_chat_member": {"user": {"id": 8000000001, "is_bot": true, "first_name": "Tolvane",
    "username": "tolvane_bot"}, "status": "member"},
  "new_chat_member": {"user": {"id": 8000000001, "is_bot": true, "first_name": "Tolvane",
    "username": "tolvane_bot"}, "status": "kicked", "until_date": 0}}})";

// The test's end of a socket pair.
using Peer = test::RawPeer;

// The HTTP/1.1 replies in `raw`, one after the other (Content-Length framing, as the server
// sends them); the status of a reply that cannot be read is 0.
std::vector<Reply> replies_in(std::string_view raw) {
  std::vector<Reply> replies;
  while (!raw.empty()) {
    Reply reply{0, std::nullopt, ""};
    const auto end = raw.find("\r\n\r\n");
    if (!raw.starts_with("HTTP/1.1 ") || end == std::string_view::npos) {
      replies.push_back(Reply{0, std::nullopt, std::string(raw)});
      break;
    }
    const std::string head(raw.substr(0, end + 2));
    reply.status = static_cast<unsigned>(std::stoul(head.substr(9, 3)));
    std::size_t length = 0;
    std::istringstream lines(head);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.starts_with("Content-Type: ")) reply.content_type = line.substr(14);
      if (line.starts_with("Content-Length: ")) length = std::stoul(line.substr(16));
    }
    reply.body = std::string(raw.substr(end + 4, length));
    raw.remove_prefix(std::min(raw.size(), end + 4 + length));
    replies.push_back(std::move(reply));
  }
  return replies;
}

std::string post(std::string_view body,
                 std::string_view fields = "Content-Type: application/json\r\n",
                 std::string_view target = "/") {
  return "POST " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n" + std::string(fields) +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

std::string update(std::uint32_t id) {
  return R"({"update_id": )" + std::to_string(id) + "}";
}

// HTTP/2 requests from the kit's client session, over a peer.
class Http2Client {
 public:
  using Response = test::H2Session::Response;

  explicit Http2Client(Peer& peer) : peer_(peer) {}

  // Submits a request; with `trailer` the body ends with a trailer field instead.
  std::int32_t submit(const std::string& method, const std::string& path,
                      const std::vector<std::pair<std::string, std::string>>& fields,
                      std::optional<std::string> body, bool trailer = false) {
    return session_.submit(method, path, fields, std::move(body), trailer);
  }

  // Exchanges frames until every stream submitted is closed; false when the connection ends
  // first.
  bool run() {
    return run_until([this] { return session_.all_closed(); });
  }
  // Exchanges frames until the server closes the connection; false when it does not.
  bool run_to_end() {
    return !run_until([] { return false; }) && ended_;
  }
  // Exchanges frames until `done` holds; false when the connection ends first.
  template <class F>
  bool run_until(F done) {
    for (;;) {
      std::string out;
      if (!session_.take_output(out)) return false;
      if (!out.empty() && !peer_.send(out)) {
        ended_ = true;
        return false;
      }
      if (done()) return true;
      pollfd p{peer_.fd(), POLLIN, 0};
      if (::poll(&p, 1, 10'000) != 1) return false;
      char chunk[8192];
      const ssize_t n = ::recv(peer_.fd(), chunk, sizeof chunk, 0);
      if (n <= 0) {
        ended_ = true;
        return false;
      }
      if (!session_.feed(chunk, static_cast<std::size_t>(n))) return false;
    }
  }

  const Response& response(std::int32_t id) { return session_.response(id); }
  bool goaway_received() const { return session_.goaway_received(); }
  bool settings_received() const { return session_.settings_received(); }

 private:
  Peer& peer_;
  test::H2Session session_;
  bool ended_ = false;
};

// A run time of two I/O threads and one blocking thread serving the connections of one test.
class Loops : public ::testing::Test {
 protected:
  explicit Loops(std::string secret = "",
                 Clock::duration market_age = std::chrono::milliseconds(300)) {
    auto state = std::make_shared<AppState>(
        AppState{{},
                 nullptr,
                 reporter_,
                 [] { return date::Date{std::chrono::year(2026) / 1 / 5}; },
                 telegram::model::now_seconds});
    state->settings.telegram.secret = std::move(secret);
    state->settings.telegram.api = bot_.base();
    state->pool = std::shared_ptr<db::Pool>(&db_.pool(), [](db::Pool*) {});  // owned by db_
    services_ = std::make_shared<Services>(
        std::move(state), blocking_.get_executor(), [this] { ++wakes_; }, market_age);
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { context_.run(); });
  }
  ~Loops() override { finish(); }

  // Waits until every connection has ended and every thread has stopped: afterwards what the
  // server wrote (errors_, the database) may be read.
  void finish() {
    if (threads_.empty()) return;
    work_.reset();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
    blocking_.join();
  }

  // A new connection served by the loops; the returned peer is the client's end.
  std::unique_ptr<Peer> connect() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return nullptr;
    Socket socket(asio::make_strand(context_));
    socket.assign(asio::generic::stream_protocol(AF_UNIX, SOCK_STREAM), fds[0]);
    auto services = services_;
    // Taken first: the order in which a call's arguments are evaluated is unspecified.
    const auto executor = socket.get_executor();
    asio::co_spawn(executor, serve_connection(std::move(socket), std::move(services)),
                   asio::detached);
    return std::make_unique<Peer>(fds[1]);
  }

  // Sends `bytes`, ends the request stream and returns every reply.
  std::vector<Reply> exchange(std::string_view bytes) {
    auto peer = connect();
    peer->send(bytes);
    peer->end_sending();
    return replies_in(peer->read_to_end());
  }

  // The reply to one request sent alone on its connection.
  Reply reply_to(std::string_view request) {
    auto all = exchange(request);
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? Reply{0, std::nullopt, ""} : all.front();
  }

  std::vector<std::int64_t> stored_ids() {
    return *db_.pool().all("SELECT last_id FROM telegram_update ORDER BY last_id", {},
                           [](const db::Row& row) { return row.integer(0); });
  }

  // Holds the database's write lock, as another program would, until the returned transaction
  // ends, so that an update sent meanwhile waits for the writer.
  std::optional<db::Transaction> hold_writer() {
    other_program_ = *db::Pool::open(db_.path());
    auto begun = db::start_transaction(*other_program_);
    EXPECT_TRUE(begun);
    std::optional<db::Transaction> held;
    if (begun) held.emplace(std::move(*begun));
    return held;
  }

  std::size_t queued_messages() {
    return static_cast<std::size_t>(*db_.pool().one(
        "SELECT COUNT(*) FROM outbox", {}, [](const db::Row& row) { return row.integer(0); }));
  }

  // Each subscriber as "id:username:active" ("-" for no user name), by id.
  std::string subscribers() {
    return *db_.pool().one(
        "SELECT ifnull(group_concat(id || ':' || ifnull(username, '-') || ':' || active, ','), '') "
        "FROM (SELECT * FROM subscriber ORDER BY id)",
        {}, [](const db::Row& row) { return row.text(0); });
  }

  test::BotApi bot_;
  test::ScratchDb db_;
  std::shared_ptr<db::Pool> other_program_;
  std::ostringstream errors_;
  Reporter reporter_{errors_};
  std::atomic<int> wakes_{0};
  asio::io_context context_{2};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{
      context_.get_executor()};
  asio::thread_pool blocking_{1};
  std::shared_ptr<Services> services_;
  std::vector<std::thread> threads_;
};

TEST_F(Loops, RefusesWhatIsNotAnUpdateDeliveryInTheOrderOfTheChecks) {
  const Reply not_found{404, std::nullopt, ""};
  const Reply unsupported{415, text_plain, "The request's content-type is not supported"};
  const struct {
    const char* name;
    std::string request;
    Reply expected;
  } cases[] = {
      {"GET", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", not_allowed},
      {"health check", "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n", healthy},
      {"health check, query ignored", "GET /healthz?full=1 HTTP/1.1\r\n\r\n", healthy},
      {"health check, absolute target", "GET http://x/healthz HTTP/1.1\r\n\r\n", healthy},
      {"DELETE of the health check", "DELETE /healthz HTTP/1.1\r\n\r\n", not_allowed},
      {"health path, upper case", "GET /HEALTHZ HTTP/1.1\r\n\r\n", not_allowed},
      {"health path posted to", post("{}", "", "/healthz"), not_found},
      {"PUT with a body", "PUT / HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", not_allowed},
      {"lower-case method", "post / HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", not_allowed},
      {"method before path", "GET /webhook HTTP/1.1\r\n\r\n", not_allowed},
      {"other path", post("{}", "", "/webhook"), not_found},
      {"path below root", post("{}", "", "//"), not_found},
      {"path before content type", post("{}", "Content-Type: text/plain\r\n", "/x"), not_found},
      {"text/plain", post("{}", "Content-Type: text/plain\r\n"), unsupported},
      {"form", post("{}", "content-type: application/x-www-form-urlencoded\r\n"), unsupported},
      {"json suffix", post("{}", "Content-Type: application/vnd.api+json\r\n"), unsupported},
      {"empty content type", post("{}", "Content-Type: \r\n"), unsupported},
      {"content type before length",
       "POST / HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 1048577\r\n\r\n",
       unsupported},
      {"declared length over 1 MiB", "POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n",
       too_large},
      {"chunked body over 1 MiB",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n100001\r\n" +
           std::string(max_body_size + 1, ' ') + "\r\n0\r\n\r\n",
       too_large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reply_to(c.request), c.expected);
  }
  finish();
  EXPECT_TRUE(stored_ids().empty());
  const std::string unsupported_line = "Refused a request: 415, content type is not JSON\n";
  EXPECT_EQ(errors_.str(), unsupported_line + unsupported_line + unsupported_line +
                               unsupported_line + unsupported_line + too_large_line +
                               too_large_line);
}

TEST_F(Loops, BodyThatIsNoUpdateGets400WithTheDecoderText) {
  const struct {
    std::string body;
    const char* expected;  // ending with "*": a prefix
  } cases[] = {
      {"{}", "Request body deserialize error: missing field \"update_id\" at line 1 column 3"},
      {"", "Request body deserialize error: EOF while parsing a value at line 1 column 1"},
      {"{\"update_id\": 1,\n\"update_id\": 1}",
       "Request body deserialize error: duplicate field \"update_id\" at line 2 column 1"},
      {"{\"update_id\": 1", "Request body deserialize error: EOF*"},
      {"[1]", "Request body deserialize error: *"},
      {R"({"update_id": -5})", "Request body deserialize error: *"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const Reply reply = reply_to(post(c.body));
    EXPECT_EQ(reply.status, 400u);
    EXPECT_EQ(reply.content_type, text_plain);
    const std::string_view expected(c.expected);
    if (expected.ends_with('*'))
      EXPECT_THAT(reply.body, StartsWith(std::string(expected.substr(0, expected.size() - 1))));
    else
      EXPECT_EQ(reply.body, expected);
  }
  finish();
  EXPECT_TRUE(stored_ids().empty());
}

TEST_F(Loops, ContentTypeIsJsonWithParametersInAnyCaseOrAbsent) {
  const char* fields[] = {
      "Content-Type: application/json\r\n",
      "Content-Type: application/json; charset=utf-8\r\n",
      "content-type: Application/JSON ;charset=UTF-8\r\n",
      "",
  };
  std::uint32_t id = 10;
  for (const char* field : fields) {
    SCOPED_TRACE(field);
    EXPECT_EQ(reply_to(post(update(++id), field)), empty_ok);
  }
  finish();
  EXPECT_EQ(stored_ids(), (std::vector<std::int64_t>{11, 12, 13, 14}));
}

TEST_F(Loops, QueryIsIgnored) {
  EXPECT_EQ(reply_to(post(update(3), "", "/?token=x")), empty_ok);
  EXPECT_EQ(reply_to(post(update(4), "", "?a")), empty_ok);
  EXPECT_EQ(reply_to(post(update(5), "", "http://example.org/?a")), empty_ok);
}

TEST_F(Loops, UpdatesAreRememberedAndRepeatsAcknowledgedWithoutChange) {
  // One connection, kept alive: each reply comes in the order of its request.
  const auto replies =
      exchange(post(R"({"update_id": 77, "my_chat_member": {"chat": {"id": 1}}})") +
               post(update(500)) + post(update(500)) + post(update(499)));
  EXPECT_EQ(replies, std::vector<Reply>(4, empty_ok));
  finish();
  EXPECT_EQ(stored_ids(), (std::vector<std::int64_t>{77, 499, 500}));
  EXPECT_EQ(errors_.str(), "");
}

TEST_F(Loops, LowerIdArrivingLaterIsNew) {
  EXPECT_EQ(exchange(post(update(3000000)) + post(update(1000))), std::vector<Reply>(2, empty_ok));
  finish();
  EXPECT_EQ(stored_ids(), (std::vector<std::int64_t>{1000, 3000000}));
}

// Nothing of an update whose command failed is stored, so Telegram's next delivery carries it
// out rather than passing for a repeat.
TEST_F(Loops, FailedCommandIsNotRememberedAndAnswered500) {
  ASSERT_TRUE(db_.pool().execute("DROP TABLE subscriber"));
  const Reply reply =
      reply_to(post(R"({"update_id": 8, "message": {"from": {"id": 9000000000, "first_name": "A",
      "username": "a"}, "chat": {"id": 9000000000, "type": "private"}, "text": "/beta",
      "entities": [{"type": "bot_command", "offset": 0, "length": 5}]}})"));
  EXPECT_EQ(reply, (Reply{500, text_plain, ""}));
  finish();
  EXPECT_EQ(errors_.str(),
            "Get subscriber 9000000000 from database: no such table: subscriber\n"
            "Answered 500: the update was not stored; Telegram will deliver it again\n");
  EXPECT_EQ(stored_ids(), std::vector<std::int64_t>{});
}

// Only a person's command in a private chat is carried out; everything else Telegram sends is
// acknowledged, so it never holds back the chat's later updates.
TEST_F(Loops, RealUpdatesGetTheirReplyAndChange) {
  const struct {
    const char* name;
    const char* setup;  // SQL run first, or empty
    const char* body;
    Reply expected;
    const char* subscribers;  // afterwards
    std::size_t sends;
  } cases[] = {
      {"private /start", "", private_start, handled, "7000000001:ann_l:1", 2},
      {"private, no user name", "", private_start_without_user_name, handled, "7000000002:-:1", 2},
      {"private, user name moved, bot name after the command",
       "INSERT INTO subscriber (id, first_name, last_name, username, first_registered, "
       "last_registered, active) VALUES (5, 'Old', '', 'ann_l', '2025-01-02', '2025-01-02', 1)",
       private_subscribe_with_bot_name, handled, "5:-:1,7000000001:ann_l:1", 2},
      {"command after a word", "", private_start_after_a_word, empty_ok, "", 0},
      {"group", "", group_start, empty_ok, "", 0},
      {"supergroup, anonymous administrator", "", supergroup_anonymous_start, empty_ok, "", 0},
      {"channel post", "", channel_post, empty_ok, "", 0},
      {"user blocked the bot",
       "INSERT INTO subscriber (id, first_name, last_name, username, first_registered, "
       "last_registered, active) VALUES (7000000001, 'Ann', '', 'ann_l', '2025-01-02', "
       "'2025-01-02', 1)",
       private_blocked, handled, "7000000001:ann_l:0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db_.pool().execute("DELETE FROM subscriber"));
    ASSERT_TRUE(db_.pool().execute("DELETE FROM telegram_update"));
    if (*c.setup) {
      ASSERT_TRUE(db_.pool().execute(c.setup));
    }
    ASSERT_TRUE(db_.pool().execute("DELETE FROM outbox"));
    // The reply comes after the commit of the update's rows and its queued messages.
    EXPECT_EQ(reply_to(post(c.body)), c.expected);
    EXPECT_EQ(subscribers(), c.subscribers);
    EXPECT_EQ(queued_messages(), c.sends);
  }
  finish();
  // Nothing failed: only the log line of each command carried out.
  EXPECT_EQ(errors_.str(),
            "Carried out /start for user 7000000001\n"
            "Carried out /start for user 7000000002\n"
            "Carried out /subscribe for user 7000000001\n");
}

// A private message with a command, as Telegram sends it, from user 7000000001.
std::string private_command(std::uint32_t update_id, const std::string& text) {
  const std::size_t length = std::min(text.find(' '), text.size());
  return R"({"update_id": )" + std::to_string(update_id) +
         R"(, "message": {"message_id": 30, "from": {"id": 7000000001, "is_bot": false,
         "first_name": "Ann", "username": "ann_l"}, "chat": {"id": 7000000001, "first_name": "Ann",
         "username": "ann_l", "type": "private"}, "date": 1768364400, "text": ")" +
         text + R"(", "entities": [{"offset": 0, "length": )" + std::to_string(length) +
         R"(, "type": "bot_command"}]}})";
}

// What Telegram calls when the webhook's reply names a method: the method and its fields.
struct MethodCall {
  std::string method;
  std::int64_t chat_id = 0;
  std::string parse_mode;
  std::string text;
};

std::optional<MethodCall> method_call(const Reply& reply) {
  if (reply.content_type != "application/json") return std::nullopt;
  auto document = json::parse(reply.body);
  if (!document) return std::nullopt;
  const auto text_of = [&](const char* key) {
    const json::Value* value = document->find(key);
    return value ? value->text() : std::string();
  };
  return MethodCall{text_of("method"), std::stoll(text_of("chat_id")), text_of("parse_mode"),
                    text_of("text")};
}

// Questions and a subscriber's own changes are answered in the webhook's reply itself, as one
// sendMessage call in valid MarkdownV2; what needs an upload goes to the outbox.
TEST_F(Loops, CommandsAnswerInTheWebhookReplyWithOneBotApiMethod) {
  test::make_market(db_.pool(), test::MarketShape{.stocks = 4, .days = 3});
  struct Case {
    std::string text;
    std::optional<std::string> starts;  // the answer's text; none: no answer in the reply
    std::size_t queued;                 // messages added to the outbox
  };
  const Case cases[] = {
      {"/watch aaab", "You are not subscribed", 0},
      {"/start", std::nullopt, 2},
      {"/price AAAB.N0000", "*AAAB\\.N0000* Company AAAB PLC", 0},
      {"/price aaab", "*AAAB\\.N0000* Company AAAB PLC", 0},
      {"/index", "*Market indices*", 0},
      {"/movers", "*Top gains*", 0},
      {"/watch aaab zzzz", "Added: AAAB\\.N0000", 0},
      {"/watchlist", "*Your watchlist \\(1\\)*", 0},
      {"/daily summary", "Done\\.", 0},
      {"/help", "Commands:", 0},
      {"/stats", std::nullopt, 0},  // not the administrator: no command at all
      {"/chart aaab", std::nullopt, 1},
      {"/forget", "Everything stored about you is gone", 0},
  };
  std::uint32_t id = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto before = queued_messages();
    const Reply reply = reply_to(post(private_command(++id, c.text)));
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(queued_messages() - before, c.queued);
    const auto call = method_call(reply);
    if (!c.starts) {
      EXPECT_FALSE(call) << reply.body;
      continue;
    }
    ASSERT_TRUE(call) << reply.body;
    EXPECT_EQ(call->method, "sendMessage");
    EXPECT_EQ(call->chat_id, 7000000001);
    EXPECT_EQ(call->parse_mode, "MarkdownV2");
    EXPECT_EQ(call->text.substr(0, c.starts->size()), *c.starts) << call->text;
    EXPECT_EQ(test::markdown_v2_error(call->text), std::nullopt) << call->text;
  }
  // A repeated question is answered once only.
  EXPECT_EQ(reply_to(post(private_command(103, "/price aaab"))), empty_ok);
  finish();
  EXPECT_EQ(subscribers(), "");  // /forget took the row
}

// The market is held in memory for the questions; a list stored later by another process
// shows once what is held is older than its limit.
TEST_F(Loops, QuestionsSeeANewPriceListWithinTheMarketsAge) {
  const date::Date dec16{std::chrono::year(2026) / 12 / 16};
  test::make_market(db_.pool(), test::MarketShape{.stocks = 3, .days = 2, .last_day = dec16});
  const auto dated = [&](std::uint32_t id) {
    const auto call = method_call(reply_to(post(private_command(id, "/price aaab"))));
    if (!call) return std::string("no answer");
    return call->text.substr(call->text.rfind('\n') + 1);
  };
  EXPECT_EQ(dated(1), "_Price list of 16 Dec 2026_");
  const date::Date dec17{std::chrono::year(2026) / 12 / 17};
  test::make_market(db_.pool(), test::MarketShape{.stocks = 3, .days = 1, .last_day = dec17});
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  EXPECT_EQ(dated(2), "_Price list of 17 Dec 2026_");
}

class LoopsWithSecret : public Loops {
 protected:
  LoopsWithSecret() : Loops("s3cret-token") {}
};

TEST_F(LoopsWithSecret, SecretTokenIsCheckedAfterMethodAndPathAndBeforeTheBody) {
  const std::string secret = "X-Telegram-Bot-Api-Secret-Token: ";
  const struct {
    const char* name;
    std::string fields;
    Reply expected;
  } cases[] = {
      {"missing", "", unauthorized},
      {"wrong", secret + "s3cret-tokem\r\n", unauthorized},
      {"prefix", secret + "s3cret\r\n", unauthorized},
      {"longer", secret + "s3cret-token2\r\n", unauthorized},
      {"before content type", "Content-Type: text/plain\r\n", unauthorized},
      {"right, any header case", "x-telegram-bot-api-secret-token: s3cret-token\r\n", empty_ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reply_to(post(update(1), c.fields)), c.expected);
  }
  EXPECT_EQ(reply_to("GET / HTTP/1.1\r\n\r\n"), not_allowed);
  EXPECT_EQ(reply_to(post("{}", "", "/other")).status, 404u);

  // The refusal comes without the body being sent, and without "100 Continue".
  auto peer = connect();
  peer->send("POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 16\r\n\r\n");
  const std::string head = peer->read_head();
  EXPECT_THAT(head, StartsWith("HTTP/1.1 401 Unauthorized\r\n"));
  EXPECT_THAT(head, HasSubstr("Connection: close\r\n"));
  peer.reset();
  finish();
  std::string lines;
  for (int i = 0; i < 6; ++i) lines += unauthorized_line;
  EXPECT_EQ(errors_.str(), lines);  // never the token given
}

// A database that answers but cannot be written (a full disk, a read-only file, a commit that
// fails) is unhealthy until a batch commits again.
TEST_F(Loops, HealthCheckFailsWhileTheWriterCannotCommit) {
  test::fail_commits_storing_updates(db_.pool());
  const std::string health = "GET /healthz HTTP/1.1\r\n\r\n";
  EXPECT_EQ(reply_to(health), healthy);
  EXPECT_EQ(reply_to(post(update(1))).status, 500u);
  EXPECT_EQ(reply_to(health), (Reply{503, text_plain, "The database cannot be written"}));
  ASSERT_TRUE(db_.pool().execute("DROP TRIGGER poison"));
  EXPECT_EQ(reply_to(post(update(1))), empty_ok);
  EXPECT_EQ(reply_to(health), healthy);
}

// A field continued on the next line is refused, whichever field it is, and the update with it
// is never stored.
TEST_F(Loops, FoldedHeaderFieldIsRefusedWith400) {
  const std::string body = update(9);
  const Reply folded{400, text_plain, "A header field is folded over two lines"};
  for (const std::string fold : {" ", "\t"}) {
    SCOPED_TRACE(fold == " " ? "space" : "tab");
    EXPECT_EQ(reply_to("POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/json;\r\n" + fold +
                       "charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\n\r\n" + body),
              folded);
    EXPECT_EQ(reply_to("POST / HTTP/1.1\r\nX-Note: a\r\n" + fold +
                       "b\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body),
              folded);
  }
  // A blank inside a value, or in the body, is no fold.
  EXPECT_EQ(reply_to("POST / HTTP/1.1\r\nX-Note: a \t b\r\nContent-Length: " +
                     std::to_string(body.size() + 2) + "\r\n\r\n" + body + "\r\n"),
            empty_ok);
  finish();
  EXPECT_EQ(stored_ids(), std::vector<std::int64_t>{9});
}

TEST_F(LoopsWithSecret, HealthCheckNeedsNoSecret) {
  EXPECT_EQ(reply_to("GET /healthz HTTP/1.1\r\n\r\n"), healthy);
}

TEST_F(Loops, CarriedOutCommandsAreLoggedWithTheUserAndWithoutTheText) {
  const auto command = [](std::uint32_t id, std::int64_t user, const std::string& text) {
    return post(R"({"update_id": )" + std::to_string(id) + R"(, "message": {"from": {"id": )" +
                std::to_string(user) + R"(, "first_name": "A", "username": "u)" +
                std::to_string(user) + R"("}, "chat": {"id": )" + std::to_string(user) +
                R"(, "type": "private"}, "text": ")" + text +
                R"(", "entities": [{"type": "bot_command", "offset": 0, "length": )" +
                std::to_string(text.find(' ') == std::string::npos ? text.size() : text.find(' ')) +
                "}]}}");
  };
  EXPECT_EQ(reply_to(command(1, 9000000001, "/start now")).status, 200u);
  EXPECT_EQ(reply_to(command(2, 9000000001, "/unsubscribe")).status, 200u);
  EXPECT_EQ(reply_to(command(2, 9000000001, "/unsubscribe")).status, 200u);  // a repeat
  EXPECT_EQ(reply_to(command(3, 7, "no command")).status, 200u);
  finish();
  EXPECT_EQ(errors_.str(),
            "Carried out /start for user 9000000001\n"
            "Carried out /unsubscribe for user 9000000001\n");
}

TEST_F(Loops, KeepAliveConnectionServesRequestsInStep) {
  auto peer = connect();
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  const std::string refused_head =
      "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/plain; "
      "charset=utf-8\r\nContent-Length: 23\r\n\r\n";
  ASSERT_TRUE(peer->send(post(update(5))));
  EXPECT_EQ(peer->read_reply(), ok);
  ASSERT_TRUE(peer->send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(peer->read_reply(), refused_head + "HTTP method not allowed");
  // A client that waits for "100 Continue" before its body gets it once the head is admitted.
  const std::string body = update(6);
  ASSERT_TRUE(peer->send("POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n"));
  EXPECT_EQ(peer->read_head(), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(peer->send(body));
  EXPECT_EQ(peer->read_reply(), ok);
  // The reply to HEAD has no body, so the connection stays in step.
  ASSERT_TRUE(peer->send("HEAD / HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(peer->read_head(), refused_head);
  ASSERT_TRUE(peer->send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(peer->read_head(), refused_head);
  peer->end_sending();
  EXPECT_EQ(peer->read_to_end(), "HTTP method not allowed");
}

TEST_F(Loops, MalformedInputEndsTheConnection) {
  const struct {
    const char* name;
    std::string bytes;
    std::string reply_starts;  // what the server answers before it closes (may be nothing)
  } cases[] = {
      {"garbage after the HTTP/2 preface", preface + "garbage that is no frame at all.....", ""},
      {"broken HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nXX\r\n\r\n", ""},
      // A TLS client hello, NUL bytes included (a plain literal would end at the first).
      {"not HTTP", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 binary\r\n\r\n"s,
       "HTTP/1.1 400 Bad Request"},
      {"two lengths",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello",
       "HTTP/1.1 400 Bad Request"},
      {"bad chunk", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: "
       "close\r\nContent-Length: 34\r\n\r\nRequest body read error: bad chunk"},
      {"huge head", "POST / HTTP/1.1\r\nX: " + std::string(100'000, 'a') + "\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"body cut short", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"upd", ""},
      {"head cut short", "POST / HTTP/1.1\r\nHost: x\r\n", ""},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = connect();
    peer->send(c.bytes);
    peer->end_sending();
    EXPECT_EQ(peer->read_to_end().substr(0, c.reply_starts.size()), c.reply_starts);
    EXPECT_TRUE(peer->ended());
  }
  EXPECT_EQ(reply_to("GET / HTTP/1.1\r\n\r\n"), not_allowed);
}

TEST_F(Loops, Http2StreamsGetTheSameAnswers) {
  auto peer = connect();
  Http2Client client(*peer);  // begins with the connection preface
  const std::vector<std::pair<std::string, std::string>> json{{"content-type", "application/json"}};
  const struct {
    const char* name;
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> fields;
    std::optional<std::string> body;
    bool trailer;
    std::vector<std::string> statuses;
    std::string content_type;
    std::string reply;
  } cases[] = {
      {"GET", "GET", "/", {}, std::nullopt, false, {"405"}, text_plain, "HTTP method not allowed"},
      {"HEAD", "HEAD", "/", {}, std::nullopt, false, {"405"}, text_plain, ""},
      {"health check", "GET", "/healthz", {}, std::nullopt, false, {"200"}, text_plain, "ok"},
      {"HEAD of the health check",
       "HEAD",
       "/healthz",
       {},
       std::nullopt,
       false,
       {"405"},
       text_plain,
       ""},
      {"health path posted to", "POST", "/healthz", json, "{}", false, {"404"}, "", ""},
      {"other path", "POST", "/webhook", json, "{}", false, {"404"}, "", ""},
      {"text/plain",
       "POST",
       "/",
       {{"content-type", "text/plain"}},
       "{}",
       false,
       {"415"},
       text_plain,
       "The request's content-type is not supported"},
      {"declared length over 1 MiB",
       "POST",
       "/",
       {{"content-length", "1048577"}},
       std::string(max_body_size + 1, ' '),
       false,
       {"413"},
       text_plain,
       "Request body is larger than 1 MiB"},
      {"body over 1 MiB",
       "POST",
       "/",
       json,
       std::string(max_body_size + 1, ' '),
       false,
       {"413"},
       text_plain,
       "Request body is larger than 1 MiB"},
      {"empty object",
       "POST",
       "/",
       json,
       "{}",
       false,
       {"400"},
       text_plain,
       "Request body deserialize error: missing field \"update_id\" at line 1 column 3"},
      {"new update", "POST", "/", json, update(42), false, {"200"}, "", ""},
      {"ending with trailers", "POST", "/", json, update(43), true, {"200"}, "", ""},
      {"expecting continue",
       "POST",
       "/",
       {{"expect", "100-continue"}},
       update(44),
       false,
       {"100", "200"},
       "",
       ""},
      {"repeated update", "POST", "/", {}, update(43), false, {"200"}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = client.submit(c.method, c.path, c.fields, c.body, c.trailer);
    ASSERT_TRUE(client.run());
    const auto& response = client.response(id);
    EXPECT_EQ(response.statuses, c.statuses);
    EXPECT_EQ(response.content_type, c.content_type);
    EXPECT_EQ(response.body, c.reply);
  }
  peer.reset();
  finish();
  EXPECT_EQ(stored_ids(), (std::vector<std::int64_t>{42, 43, 44}));
  EXPECT_EQ(errors_.str(),
            "Refused a request: 415, content type is not JSON\n" + std::string(too_large_line) +
                too_large_line +
                "Refused a request: 400, Request body deserialize error: missing field "
                "\"update_id\" at line 1 column 3\n");
}

TEST_F(Loops, StopClosesIdleConnectionsAndLetsRequestsInFlightFinish) {
  auto idle = connect();
  ASSERT_TRUE(idle->send(post(update(6))));
  ASSERT_FALSE(idle->read_reply().empty());  // kept alive, waiting for the next request
  auto idle_http2 = connect();
  Http2Client idle_client(*idle_http2);
  ASSERT_TRUE(idle_client.run_until([&] { return idle_client.settings_received(); }));

  // Both requests are past their heads (the interim replies say so) when the stop comes, and
  // their updates wait for the writer, which waits for another program's write lock.
  auto release = hold_writer();
  auto http1 = connect();
  const std::string body = update(7);
  ASSERT_TRUE(http1->send("POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n"));
  ASSERT_EQ(http1->read_head(), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(http1->send(body));
  auto http2 = connect();
  Http2Client client(*http2);
  const auto stream = client.submit("POST", "/", {{"expect", "100-continue"}}, update(8));
  ASSERT_TRUE(client.run_until([&] { return !client.response(stream).statuses.empty(); }));

  std::promise<void> drained;
  services_->connections.stop([&drained] { drained.set_value(); });
  EXPECT_TRUE(idle->closed_quietly());
  EXPECT_TRUE(idle_client.run_to_end());
  EXPECT_TRUE(idle_client.goaway_received());
  release.reset();

  const std::string reply = http1->read_to_end();
  EXPECT_THAT(reply, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(reply, HasSubstr("Connection: close\r\n"));
  EXPECT_TRUE(http1->ended());
  EXPECT_TRUE(client.run_to_end());  // closed after its last stream
  EXPECT_EQ(client.response(stream).statuses, (std::vector<std::string>{"100", "200"}));
  EXPECT_TRUE(client.goaway_received());

  // A connection that comes after the stop is closed at once.
  auto late = connect();
  late->send(post(update(9)));
  EXPECT_TRUE(late->closed_quietly());
  http1->end_sending();  // the server drains a closing connection until the peer is done
  drained.get_future().wait();
  finish();
  EXPECT_EQ(stored_ids(), (std::vector<std::int64_t>{6, 7, 8}));
}

}  // namespace
}  // namespace tolvane::httpd
