// Decoding of webhook bodies into updates, and the commands derived from their messages.
#include "telegram/model/update.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace tolvane::telegram::model {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* full_update = R"({
  "update_id": 4294967295,
  "message": {
    "message_id": 3,
    "from": {"id": 7000000001, "is_bot": false, "first_name": "Ann", "last_name": "Lee", "username": "ann_l"},
    "text": "/start",
    "entities": [{"type": "bot_command", "offset": 0, "length": 6}]
  }
})";

TEST(DecodeUpdate, ReadsEveryFieldWith64BitSenderIds) {
  auto update = decode_update(full_update);
  ASSERT_TRUE(update) << update.error().message;
  EXPECT_EQ(update->update_id, 4294967295u);
  ASSERT_TRUE(update->message);
  EXPECT_EQ(update->message->from.id, 7000000001);
  EXPECT_EQ(update->message->from.first_name, "Ann");
  EXPECT_EQ(update->message->from.last_name, "Lee");
  EXPECT_EQ(update->message->from.username, "ann_l");
  EXPECT_EQ(update->message->text, "/start");
  ASSERT_EQ(update->message->entities.size(), 1u);
  EXPECT_EQ(update->message->entities[0].type, "bot_command");
  EXPECT_EQ(update->message->entities[0].length, 6u);
}

TEST(DecodeUpdate, MissingLastNameIsEmpty) {
  auto update = decode_update(
      R"({"update_id": 1, "message": {"from": {"id": 5, "first_name": "Bo", "username": "bo"}, "text": "hi"}})");
  ASSERT_TRUE(update) << update.error().message;
  ASSERT_TRUE(update->message);
  EXPECT_EQ(update->message->from.last_name, "");
  EXPECT_TRUE(update->message->entities.empty());
}

// Telegram retries refused updates for a day, so what cannot be used is an update without a
// message (and so without a command), not a refusal.
TEST(DecodeUpdate, UnusableMessageMakesAnUpdateWithoutMessage) {
  const std::string sender = R"("from": {"id": 5, "first_name": "Bo", "username": "bo"})";
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"no message", R"({"update_id": 9})"},
      {"null message", R"({"update_id": 9, "message": null})"},
      {"message not an object", R"({"update_id": 9, "message": [1]})"},
      {"edited message only",
       R"({"update_id": 9, "edited_message": {)" + sender + R"(, "text": "/start"}})"},
      {"no text", R"({"update_id": 9, "message": {)" + sender + "}}"},
      {"no from", R"({"update_id": 9, "message": {"text": "/start"}})"},
      {"no username",
       R"({"update_id": 9, "message": {"from": {"id": 5, "first_name": "Bo"}, "text": "x"}})"},
      {"no first_name",
       R"({"update_id": 9, "message": {"from": {"id": 5, "username": "bo"}, "text": "x"}})"},
      {"sender id text",
       R"({"update_id": 9, "message": {"from": {"id": "5", "first_name": "B", "username": "b"}, "text": "x"}})"},
      {"sender id fraction",
       R"({"update_id": 9, "message": {"from": {"id": 5.5, "first_name": "B", "username": "b"}, "text": "x"}})"},
      {"entities not a list",
       R"({"update_id": 9, "message": {)" + sender + R"(, "text": "x", "entities": {}}})"},
      {"entity offset negative",
       R"({"update_id": 9, "message": {)" + sender +
           R"(, "text": "x", "entities": [{"type": "bot_command", "offset": -1, "length": 2}]}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto update = decode_update(c.body);
    ASSERT_TRUE(update) << update.error().message;
    EXPECT_EQ(update->update_id, 9u);
    EXPECT_FALSE(update->message);
    EXPECT_FALSE(derive_command(*update));
  }
}

TEST(DecodeUpdate, RefusesBodiesWithoutAValidUpdateId) {
  const struct {
    const char* body;
    const char* names;  // what the message must mention
    const char* where;
  } cases[] = {
      {"{}", "missing field \"update_id\"", "at line 1 column 3"},
      {R"({"message": {}})", "missing field \"update_id\"", "at line 1 column"},
      {R"({"update_id": -1})", "-1", "at line 1 column 15"},
      {R"({"update_id": 4294967296})", "4294967296", "at line 1 column 15"},
      {R"({"update_id": "5"})", "invalid type", "at line 1 column 15"},
      {R"({"update_id": 1.5})", "1.5", "at line 1 column 15"},
      {"[]", "invalid type", "at line 1 column 1"},
      {"", "EOF", "at line 1 column"},
      {"{\"update_id\": 1,\n \"update_id\": 2}", "duplicate field \"update_id\"", "at line 2"},
      {"{\"update_id\": 1, \"message\": {\"a\": 1, \"a\": 2}}", "duplicate field \"a\"",
       "at line 1"},
      {"{\"update_id\": 1, \"x\": \"\xff\"}", "invalid UTF-8", "at line 1"},
      {R"({"update_id": 1} x)", "trailing characters", "at line 1 column 18"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto update = decode_update(c.body);
    ASSERT_FALSE(update);
    EXPECT_THAT(update.error().message, HasSubstr(c.names));
    EXPECT_THAT(update.error().message, HasSubstr(c.where));
  }
}

Msg message(std::string text, std::vector<Entity> entities) {
  return Msg{Sender{1, "A", "", "a"}, std::move(text), std::move(entities)};
}

TEST(DeriveCommand, FirstEntityNamesTheCommand) {
  const struct {
    const char* name;
    Msg message;
    std::optional<Command> expected;
  } cases[] = {
      {"start", message("/start", {{"bot_command", 0, 6}}), Command::Start},
      {"subscribe", message("/subscribe", {{"bot_command", 0, 10}}), Command::Subscribe},
      {"unsubscribe", message("/unsubscribe", {{"bot_command", 0, 12}}), Command::Unsubscribe},
      {"beta", message("/beta", {{"bot_command", 0, 5}}), Command::BetaValues},
      {"after a word", message("hello /start", {{"bot_command", 6, 6}}), Command::Start},
      {"with bot name", message("/subscribe@tolvane_bot", {{"bot_command", 0, 22}}), std::nullopt},
      {"wrong case", message("/Beta", {{"bot_command", 0, 5}}), std::nullopt},
      {"unknown name", message("/help", {{"bot_command", 0, 5}}), std::nullopt},
      {"no entities", message("/start", {}), std::nullopt},
      {"first is a mention", message("@ann /start", {{"mention", 0, 4}, {"bot_command", 5, 6}}),
       std::nullopt},
      {"span past the text", message("/beta", {{"bot_command", 0, 60}}), Command::BetaValues},
      {"span shorter than the name", message("/start", {{"bot_command", 0, 4}}), std::nullopt},
      {"zero length", message("/start", {{"bot_command", 0, 0}}), std::nullopt},
      {"offset past the text", message("/start", {{"bot_command", 40, 6}}), std::nullopt},
      {"huge offset", message("/start", {{"bot_command", ~0ull, ~0ull}}), std::nullopt},
      // Telegram counts UTF-16 units: the emoji takes two, "é" one.
      {"after an emoji", message("\xF0\x9F\x98\x80 /start", {{"bot_command", 3, 6}}),
       Command::Start},
      {"after an accent", message("caf\xC3\xA9 /beta", {{"bot_command", 5, 5}}),
       Command::BetaValues},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(derive_command(c.message), c.expected);
  }
}

TEST(DeriveCommand, UpdateWithoutMessageHasNone) {
  EXPECT_FALSE(derive_command(Req{3, std::nullopt}));
}

}  // namespace
}  // namespace tolvane::telegram::model
