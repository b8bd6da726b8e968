// The webhook's decisions for whole requests, without sockets, on a real SQLite file.
#include "httpd/handler.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "db/db.hpp"
#include "support/scratch_db.hpp"

namespace tolvane::httpd {
namespace {

using ::testing::StartsWith;

constexpr const char* text_plain = "text/plain; charset=utf-8";
const Reply empty_ok{200, std::nullopt, ""};

class Handler : public ::testing::Test {
 protected:
  Reply post(std::string body, Head::Fields headers = {{"Content-Type", "application/json"}},
             std::string target = "/") {
    return handle(Request{Head{"POST", std::move(target), std::move(headers)}, std::move(body)},
                  state_);
  }

  std::vector<std::int64_t> stored_ids() {
    return *db_.pool().all("SELECT last_id FROM telegram_update", {},
                           [](const db::Row& row) { return row.integer(0); });
  }

  test::ScratchDb db_;
  std::ostringstream errors_;
  AppState state_{settings::Settings{},
                  std::shared_ptr<db::Pool>(&db_.pool(), [](db::Pool*) {}),  // owned by db_
                  errors_, [] { return date::Date{std::chrono::year(2026) / 1 / 5}; }};
};

TEST_F(Handler, RefusesWhatIsNotAnUpdateDelivery) {
  const struct {
    const char* name;
    Request request;
    Reply expected;
  } cases[] = {
      {"GET", {{"GET", "/", {}}, ""}, {405, text_plain, "HTTP method not allowed"}},
      {"PUT with a body",
       {{"PUT", "/", {{"Content-Type", "application/json"}}}, "{}"},
       {405, text_plain, "HTTP method not allowed"}},
      {"lower-case method",
       {{"post", "/", {}}, "{}"},
       {405, text_plain, "HTTP method not allowed"}},
      {"method before path",
       {{"GET", "/webhook", {}}, ""},
       {405, text_plain, "HTTP method not allowed"}},
      {"other path", {{"POST", "/webhook", {}}, "{}"}, {404, std::nullopt, ""}},
      {"path below root", {{"POST", "//", {}}, "{}"}, {404, std::nullopt, ""}},
      {"path before content type",
       {{"POST", "/x", {{"Content-Type", "text/plain"}}}, "{}"},
       {404, std::nullopt, ""}},
      {"text/plain",
       {{"POST", "/", {{"Content-Type", "text/plain"}}}, "{}"},
       {415, text_plain, "The request's content-type is not supported"}},
      {"form",
       {{"POST", "/", {{"content-type", "application/x-www-form-urlencoded"}}}, "{}"},
       {415, text_plain, "The request's content-type is not supported"}},
      {"json suffix",
       {{"POST", "/", {{"Content-Type", "application/vnd.api+json"}}}, "{}"},
       {415, text_plain, "The request's content-type is not supported"}},
      {"empty content type",
       {{"POST", "/", {{"Content-Type", ""}}}, "{}"},
       {415, text_plain, "The request's content-type is not supported"}},
      {"declared length over 1 MiB",
       {{"POST", "/", {{"Content-Length", "1048577"}}}, ""},
       {413, text_plain, "Request body is larger than 1 MiB"}},
      {"body over 1 MiB",
       {{"POST", "/", {}}, std::string(max_body_size + 1, ' ')},
       {413, text_plain, "Request body is larger than 1 MiB"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(handle(c.request, state_), c.expected);
  }
  EXPECT_TRUE(stored_ids().empty());
}

TEST_F(Handler, BodyThatIsNoUpdateGets400WithTheDecoderText) {
  const struct {
    const char* body;
    const char* expected;
  } cases[] = {
      {"{}", "Request body deserialize error: missing field \"update_id\" at line 1 column 3"},
      {"", "Request body deserialize error: EOF while parsing a value at line 1 column 1"},
      {"{\"update_id\": 1,\n\"update_id\": 1}",
       "Request body deserialize error: duplicate field \"update_id\" at line 2 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Reply reply = post(c.body);
    EXPECT_EQ(reply.status, 400u);
    EXPECT_EQ(reply.content_type, text_plain);
    EXPECT_THAT(reply.body, StartsWith("Request body deserialize error: "));
    EXPECT_EQ(reply.body, c.expected);
  }
  EXPECT_EQ(post("[1]").status, 400u);
  EXPECT_EQ(post(R"({"update_id": -5})").status, 400u);
  EXPECT_TRUE(stored_ids().empty());
}

TEST_F(Handler, ContentTypeIsJsonWithParametersInAnyCaseOrAbsent) {
  const Head::Fields headers[] = {
      {{"Content-Type", "application/json"}},
      {{"Content-Type", "application/json; charset=utf-8"}},
      {{"content-type", "Application/JSON ;charset=UTF-8"}},
      {},
  };
  std::uint32_t id = 10;
  for (const auto& fields : headers) {
    SCOPED_TRACE(fields.empty() ? "none" : fields[0].second);
    EXPECT_EQ(post(R"({"update_id": )" + std::to_string(++id) + "}", fields), empty_ok);
  }
  EXPECT_EQ(stored_ids(), std::vector<std::int64_t>{id});
}

TEST_F(Handler, QueryIsIgnored) {
  EXPECT_EQ(post(R"({"update_id": 3})", {}, "/?token=x"), empty_ok);
  EXPECT_EQ(post(R"({"update_id": 4})", {}, "?a"), empty_ok);
  EXPECT_EQ(post(R"({"update_id": 5})", {}, "http://example.org/?a"), empty_ok);
}

TEST_F(Handler, UpdateWithoutMessageIsRememberedAndAcknowledged) {
  EXPECT_EQ(post(R"({"update_id": 77, "my_chat_member": {"chat": {"id": 1}}})"), empty_ok);
  EXPECT_EQ(stored_ids(), std::vector<std::int64_t>{77});
  EXPECT_EQ(errors_.str(), "");
}

TEST_F(Handler, RepeatedUpdateIsAcknowledgedWithoutChange) {
  ASSERT_EQ(post(R"({"update_id": 500})"), empty_ok);
  EXPECT_EQ(post(R"({"update_id": 500})"), empty_ok);
  EXPECT_EQ(post(R"({"update_id": 499})"), empty_ok);
  EXPECT_EQ(stored_ids(), std::vector<std::int64_t>{500});
}

TEST_F(Handler, RestartedNumberingCountsAsNew) {
  ASSERT_EQ(post(R"({"update_id": 3000000})"), empty_ok);
  EXPECT_EQ(post(R"({"update_id": 1000})"), empty_ok);
  EXPECT_EQ(stored_ids(), std::vector<std::int64_t>{1000});
}

TEST_F(Handler, FailedCommandIsRememberedAndAnswered500) {
  const Reply reply =
      post(R"({"update_id": 8, "message": {"from": {"id": 9000000000, "first_name": "A",
      "username": "a"}, "text": "/beta", "entities": [{"type": "bot_command", "offset": 0, "length": 5}]}})");
  EXPECT_EQ(reply, (Reply{500, text_plain, ""}));
  EXPECT_EQ(errors_.str(), "Get subscriber 9000000000 from database\n");
  EXPECT_EQ(stored_ids(), std::vector<std::int64_t>{8});
}

TEST_F(Handler, SecretTokenIsCheckedBeforeTheBody) {
  state_.settings.telegram.secret = "s3cret-token";
  const Reply unauthorized{401, text_plain, "The request's secret token is missing or wrong"};
  const struct {
    const char* name;
    Head::Fields headers;
    Reply expected;
  } cases[] = {
      {"missing", {}, unauthorized},
      {"wrong", {{"X-Telegram-Bot-Api-Secret-Token", "s3cret-tokem"}}, unauthorized},
      {"prefix", {{"X-Telegram-Bot-Api-Secret-Token", "s3cret"}}, unauthorized},
      {"longer", {{"X-Telegram-Bot-Api-Secret-Token", "s3cret-token2"}}, unauthorized},
      {"before content type", {{"Content-Type", "text/plain"}}, unauthorized},
      {"right, any header case", {{"x-telegram-bot-api-secret-token", "s3cret-token"}}, empty_ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(post(R"({"update_id": 1})", c.headers), c.expected);
  }
  // Method and path are refused as before, whatever the token.
  EXPECT_EQ(handle(Request{{"GET", "/", {}}, ""}, state_).status, 405u);
}

TEST(ReplyFor, EachKindHasItsReply) {
  using telegram::model::ReplyKind;
  EXPECT_EQ(reply_for(ReplyKind::Repeated), empty_ok);
  EXPECT_EQ(reply_for(ReplyKind::NoCommand), empty_ok);
  EXPECT_EQ(reply_for(ReplyKind::Handled), (Reply{200, text_plain, ""}));
  EXPECT_EQ(reply_for(ReplyKind::Failed), (Reply{500, text_plain, ""}));
}

TEST(BodyReadFailed, NamesTheError) {
  EXPECT_EQ(body_read_failed("bad chunk"),
            (Reply{400, text_plain, "Request body read error: bad chunk"}));
}

}  // namespace
}  // namespace tolvane::httpd
