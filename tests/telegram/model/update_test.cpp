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
    "chat": {"id": 7000000001, "first_name": "Ann", "last_name": "Lee", "username": "ann_l", "type": "private"},
    "date": 1768364400,
    "text": "/start",
    "entities": [{"type": "bot_command", "offset": 0, "length": 6}]
  }
})";

TEST(DecodeUpdate, ReadsEveryFieldWith64BitSenderIds) {
  auto update = decode_update(full_update);
  ASSERT_TRUE(update) << update.error().message;
  // The largest value a 32-bit unsigned update id can hold (2^32 - 1) decodes unchanged; one more,
  // 4294967296, is refused in RefusesBodiesWithoutAValidUpdateId.
  EXPECT_EQ(update->update_id, 4294967295u);
  ASSERT_TRUE(update->message);
  // 7000000001 is above 2^32, so a sender id held in 32 bits would not compare equal here; the
  // chat id below checks the same for chats.
  EXPECT_EQ(update->message->from.id, 7000000001);
  EXPECT_EQ(update->message->from.first_name, "Ann");
  EXPECT_EQ(update->message->from.last_name, "Lee");
  EXPECT_EQ(update->message->from.username, "ann_l");
  EXPECT_FALSE(update->message->from.is_bot);
  EXPECT_EQ(update->message->chat.id, 7000000001);
  EXPECT_EQ(update->message->chat.type, "private");
  EXPECT_EQ(update->message->text, "/start");
  ASSERT_EQ(update->message->entities.size(), 1u);
  EXPECT_EQ(update->message->entities[0].type, "bot_command");
  EXPECT_EQ(update->message->entities[0].length, 6u);
}

// All three cases leave out last_name, and each expects it as an empty string. A username that is
// absent and one that is explicitly null both give std::nullopt. The third case also has no is_bot
// and still decodes, so that field may be missing.
TEST(DecodeUpdate, MissingLastNameIsEmptyAndMissingUserNameNone) {
  const struct {
    const char* from;
    std::optional<std::string> username;
  } cases[] = {
      {R"({"id": 5, "is_bot": false, "first_name": "Bo", "username": "bo"})", "bo"},
      {R"({"id": 5, "is_bot": false, "first_name": "Bo"})", std::nullopt},
      {R"({"id": 5, "first_name": "Bo", "username": null})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    // Each sender object is spliced into a minimal message that has no "entities" key. The message
    // still decodes, and its entities come out as an empty list.
    auto update = decode_update(std::string(R"({"update_id": 1, "message": {"from": )") + c.from +
                                R"(, "chat": {"id": 5, "type": "private"}, "text": "hi"}})");
    ASSERT_TRUE(update) << update.error().message;
    ASSERT_TRUE(update->message);
    EXPECT_EQ(update->message->from.last_name, "");
    EXPECT_EQ(update->message->from.username, c.username);
    EXPECT_TRUE(update->message->entities.empty());
  }
}

// Sent for a private chat when its user blocks the bot ("kicked") or unblocks it ("member").
TEST(DecodeUpdate, MemberChangeOfAPrivateChat) {
  // Builds a my_chat_member update in which the bot's status goes from "member" to `status`, in a
  // chat of type `chat_type`.
  const auto body = [](const char* chat_type, const char* status) {
    return std::string(R"({"update_id": 12, "my_chat_member": {
      "chat": {"id": 7000000001, "first_name": "Ann", "type": ")") +
           chat_type + R"("},
      "from": {"id": 7000000001, "is_bot": false, "first_name": "Ann", "language_code": "en"},
      "date": 1768364400,
      "old_chat_member": {"user": {"id": 8000000001, "is_bot": true, "first_name": "Tolvane",
        "username": "tolvane_bot"}, "status": "member"},
      "new_chat_member": {"user": {"id": 8000000001, "is_bot": true, "first_name": "Tolvane",
        "username": "tolvane_bot"}, "status": ")" +
           status + R"(", "until_date": 0}}})";
  };
  // Only a private chat with the new status "kicked" counts as blocked; the same status in a group
  // does not. The last body is a my_chat_member that holds nothing but a chat id: it still
  // decodes, and it is not blocked.
  const struct {
    std::string body;
    bool blocked;
  } cases[] = {
      {body("private", "kicked"), true},
      {body("private", "member"), false},
      {body("group", "kicked"), false},
      {R"({"update_id": 12, "my_chat_member": {"chat": {"id": 1}}})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto update = decode_update(c.body);
    ASSERT_TRUE(update) << update.error().message;
    // These updates carry no message, so derive_command never finds a command in them, whatever
    // the member change says.
    EXPECT_FALSE(update->message);
    EXPECT_FALSE(derive_command(*update));
    EXPECT_EQ(is_blocked_by_user(*update), c.blocked);
  }
  // The chat of the member change is kept with its 64-bit id, outside any message.
  auto update = decode_update(body("private", "kicked"));
  ASSERT_TRUE(update && update->my_chat_member);
  EXPECT_EQ(update->my_chat_member->chat.id, 7000000001);
}

// Telegram retries refused updates for a day, so what cannot be used is an update without a
// message (and so without a command), not a refusal.
TEST(DecodeUpdate, UnusableMessageMakesAnUpdateWithoutMessage) {
  // `sender` holds both from and chat, while `chat` holds only the chat; the cases build messages
  // by adding or leaving out one of these pieces.
  const std::string sender =
      R"("from": {"id": 5, "first_name": "Bo", "username": "bo"}, "chat": {"id": 5, "type": "private"})";
  const std::string chat = R"("chat": {"id": 5, "type": "private"})";
  // Every body has a valid update_id of 9, but something in or around its message cannot be used.
  // This covers no message, a message that is null or not an object, an edited_message only, and a
  // missing text, from, chat, chat type or first_name. It also covers fields of the wrong type, an
  // id that is text or a fraction, entities that are not a list and a negative entity offset. Each
  // case must drop only the message, not refuse the update.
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
      {"no from", R"({"update_id": 9, "message": {"text": "/start", )" + chat + "}}"},
      {"no chat",
       R"({"update_id": 9, "message": {"from": {"id": 5, "first_name": "Bo"}, "text": "x"}})"},
      {"chat without type",
       R"({"update_id": 9, "message": {"from": {"id": 5, "first_name": "Bo"}, "chat": {"id": 5}, "text": "x"}})"},
      {"no first_name",
       R"({"update_id": 9, "message": {"from": {"id": 5, "username": "bo"}, "text": "x", )" + chat +
           "}}"},
      {"user name a number",
       R"({"update_id": 9, "message": {"from": {"id": 5, "first_name": "B", "username": 5}, "text": "x", )" +
           chat + "}}"},
      {"is_bot a text",
       R"({"update_id": 9, "message": {"from": {"id": 5, "first_name": "B", "is_bot": "no"}, "text": "x", )" +
           chat + "}}"},
      {"sender id text",
       R"({"update_id": 9, "message": {"from": {"id": "5", "first_name": "B", "username": "b"}, "text": "x", )" +
           chat + "}}"},
      {"sender id fraction",
       R"({"update_id": 9, "message": {"from": {"id": 5.5, "first_name": "B", "username": "b"}, "text": "x", )" +
           chat + "}}"},
      {"entities not a list",
       R"({"update_id": 9, "message": {)" + sender + R"(, "text": "x", "entities": {}}})"},
      {"entity offset negative",
       R"({"update_id": 9, "message": {)" + sender +
           R"(, "text": "x", "entities": [{"type": "bot_command", "offset": -1, "length": 2}]}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto update = decode_update(c.body);
    // Decoding must succeed; only the message is dropped, so the update id is still read.
    ASSERT_TRUE(update) << update.error().message;
    EXPECT_EQ(update->update_id, 9u);
    EXPECT_FALSE(update->message);
    EXPECT_FALSE(derive_command(*update));
  }
}

// These bodies are refused as a whole, each with an error naming the cause and the position. In
// {"update_id": -1}, the value starts at column 15: one column for the brace, eleven for the
// quoted key, then the colon and a space. In {"update_id": 1} x, the closing brace is column 16
// and the x is column 18. A duplicate key refuses the body even inside the message, unlike the
// faults that only drop the message, and so does invalid UTF-8 anywhere in the body.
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
    // The cause and the position are checked as separate substrings, so their order and the
    // wording between them may vary.
    EXPECT_THAT(update.error().message, HasSubstr(c.names));
    EXPECT_THAT(update.error().message, HasSubstr(c.where));
  }
}

// By default the message comes from a person in a private chat; the sender always has id 1, first
// name "A", an empty last name and username "a". Each case therefore changes only the text, the
// entities, the chat type or the bot flag.
Msg message(std::string text, std::vector<Entity> entities, std::string chat_type = "private",
            bool from_bot = false) {
  return Msg{Sender{1, "A", "", "a", from_bot}, Chat{1, std::move(chat_type)}, std::move(text),
             std::move(entities)};
}

// A command is read only from the first entity, which must be a bot_command at offset 0, in a
// private chat, from a sender that is not a bot. Names are matched with their case, and an @suffix
// is ignored whatever bot it names. A span is cut at the end of the text: length 60 on "/beta"
// still yields BetaValues. A span shorter than the name yields nothing: length 4 on "/start"
// covers only "/sta". "/starts@bot" fails because "starts" is unknown, and an offset or length of
// ~0ull must not wrap around into a match.
TEST(DeriveCommand, AStartingCommandInAPrivateChatFromAPersonNamesIt) {
  const struct {
    const char* name;
    Msg message;
    std::optional<Command> expected;
  } cases[] = {
      {"start", message("/start", {{"bot_command", 0, 6}}), Command::Start},
      {"subscribe", message("/subscribe", {{"bot_command", 0, 10}}), Command::Subscribe},
      {"unsubscribe", message("/unsubscribe", {{"bot_command", 0, 12}}), Command::Unsubscribe},
      {"beta", message("/beta", {{"bot_command", 0, 5}}), Command::BetaValues},
      {"help", message("/help", {{"bot_command", 0, 5}}), Command::Help},
      {"with arguments", message("/start promo", {{"bot_command", 0, 6}}), Command::Start},
      {"after a word", message("hello /start", {{"bot_command", 6, 6}}), std::nullopt},
      {"with bot name", message("/subscribe@tolvane_bot", {{"bot_command", 0, 22}}),
       Command::Subscribe},
      {"with another bot's name", message("/beta@other_bot", {{"bot_command", 0, 15}}),
       Command::BetaValues},
      {"empty bot name", message("/start@", {{"bot_command", 0, 7}}), Command::Start},
      {"name before @ unknown", message("/starts@bot", {{"bot_command", 0, 11}}), std::nullopt},
      {"group", message("/start", {{"bot_command", 0, 6}}, "group"), std::nullopt},
      {"supergroup", message("/start@tolvane_bot", {{"bot_command", 0, 18}}, "supergroup"),
       std::nullopt},
      {"channel", message("/start", {{"bot_command", 0, 6}}, "channel"), std::nullopt},
      {"bot sender", message("/start", {{"bot_command", 0, 6}}, "private", true), std::nullopt},
      {"wrong case", message("/Beta", {{"bot_command", 0, 5}}), std::nullopt},
      {"unknown name", message("/about", {{"bot_command", 0, 6}}), std::nullopt},
      {"no entities", message("/start", {}), std::nullopt},
      {"first is a mention", message("@ann /start", {{"mention", 0, 4}, {"bot_command", 5, 6}}),
       std::nullopt},
      {"span past the text", message("/beta", {{"bot_command", 0, 60}}), Command::BetaValues},
      {"span shorter than the name", message("/start", {{"bot_command", 0, 4}}), std::nullopt},
      {"zero length", message("/start", {{"bot_command", 0, 0}}), std::nullopt},
      {"offset past the text", message("/start", {{"bot_command", 40, 6}}), std::nullopt},
      {"huge offset", message("/start", {{"bot_command", ~0ull, ~0ull}}), std::nullopt},
      {"after an emoji", message("\xF0\x9F\x98\x80 /start", {{"bot_command", 3, 6}}), std::nullopt},
      // Telegram counts UTF-16 units: the emoji takes two.
      {"before an emoji", message("/beta\xF0\x9F\x98\x80", {{"bot_command", 0, 5}}),
       Command::BetaValues},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(derive_command(c.message), c.expected);
  }
}

TEST(DeriveCommand, UpdateWithoutMessageHasNone) {
  // An update with id 3 and no message has no command, so no message from it is consulted.
  EXPECT_FALSE(derive_command(Req{3, std::nullopt}));
}

}  // namespace
}  // namespace tolvane::telegram::model
