// Bot API calls against a stand-in on loopback: parts, media JSON, reply judgement, escaping.
#include "telegram/message.hpp"

#include <gtest/gtest.h>

#include <type_traits>

#include "http/client.hpp"
#include "kit/bot_api.hpp"
#include "kit/loopback.hpp"
#include "telegram/delivery.hpp"

namespace tolvane::telegram {
namespace {

using test::BotApi;
using test::RecordedPart;

// The token holds "Secret_Token" so the leak checks below can search any error text for that
// substring.
constexpr const char* token = "123456789:AAH-Secret_Token";

settings::TelegramSettings settings_for(const std::string& api) {
  settings::TelegramSettings telegram;
  telegram.key = token;
  telegram.adminid = 77;
  telegram.api = api;
  return telegram;
}

// A plain form field: no file name and no media type.
RecordedPart text(std::string name, std::string value) {
  return {std::move(name), std::move(value), "", ""};
}

// Every send of a test through one Delivery, as a run's sends go.
Delivery& delivery() {
  // A function-local static is created once, on first use, and shared by every send in this file,
  // so sends reuse one Delivery as a program run's do.
  static Delivery shared{http::Options{}};
  return shared;
}

Result<void> send_media_group(FileMessage message, std::int64_t chat_id) {
  return deliver_media_group(std::move(message), chat_id, delivery());
}
Result<void> send_document(LinkMessage message, std::int64_t chat_id) {
  return deliver_document(std::move(message), chat_id, delivery());
}
Result<void> send_message(TextMessage message, std::int64_t chat_id) {
  return deliver_message(std::move(message), chat_id, delivery());
}

// The ASSERT only returns from this helper; the calling test carries on after a failure.
void expect_send_failure(const Result<void>& sent, const std::string& message) {
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().code, "telegram::send");
  EXPECT_EQ(sent.error().context, "Telegram API call failed.");
  EXPECT_EQ(sent.error().message, message);
}

TEST(Message, CreationCopiesTheSettingsAndStartsEmpty) {
  auto telegram = settings_for("http://127.0.0.1:1");
  auto files = FileMessage::create(telegram);
  EXPECT_EQ(files.bot.token, token);
  EXPECT_EQ(files.bot.adminid, 77);
  EXPECT_EQ(files.bot.api, "http://127.0.0.1:1");
  EXPECT_TRUE(files.attachments.empty());
  EXPECT_TRUE(LinkMessage::create(telegram).links.empty());
  auto greeting = TextMessage::create(telegram, "Hello");
  EXPECT_EQ(greeting.text, "Hello");
  EXPECT_EQ(greeting.bot.token, token);
}

// Each kind holds and is sent with only its own elements; a mix-up must not compile.
template <class M>
concept Attachable = requires(M m) {
  attach(std::move(m), std::string("a"));
};
template <class M>
concept Linkable = requires(M m) {
  add_link(std::move(m), std::string("u"), std::string("c"));
};
static_assert(Attachable<FileMessage> && !Attachable<LinkMessage> && !Attachable<TextMessage>);
static_assert(Linkable<LinkMessage> && !Linkable<FileMessage> && !Linkable<TextMessage>);
template <class M>
concept GroupSendable = requires(M m, Delivery& d) {
  // Passing `m` as an lvalue also checks that these functions accept a message that is not moved
  // in.
  deliver_media_group(m, std::int64_t{}, d);
};
template <class M>
concept DocumentSendable = requires(M m, Delivery& d) {
  deliver_document(m, std::int64_t{}, d);
};
static_assert(GroupSendable<FileMessage> && !GroupSendable<TextMessage>);
static_assert(DocumentSendable<LinkMessage> && !DocumentSendable<FileMessage>);
// decltype of deliver_message only compiles while it names a single, non-overloaded function.
static_assert(
    !std::is_invocable_v<decltype(deliver_message), LinkMessage, std::int64_t, Delivery&>);

TEST(SendMediaGroup, SendsChatModeFilesThenMediaInOrder) {
  BotApi api;
  auto message = FileMessage::create(settings_for(api.base()));
  // escape_markdown writes the JSON-escaped form, which is why the caption shows "\\." in the
  // media text below.
  message = attach(std::move(message), "symbol,price\nJKH,20.5\n", "prices.csv",
                   escape_markdown("Stock price list as of today."));
  message = attach(std::move(message), "a,b\n");  // defaults: attachment.txt, empty caption

  // 2^32 = 4294967296 checks that a chat id beyond 32 bits is passed through whole.
  ASSERT_TRUE(send_media_group(std::move(message), 4294967296).ok());

  auto calls = api.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, std::string("/bot") + token + "/sendMediaGroup");
  const std::string media = R"([{
                     "type": "document",
                     "media": "attach://file1",
                     "caption": "Stock price list as of today\\.",
                     "parse_mode": "MarkdownV2"
                    },{
                     "type": "document",
                     "media": "attach://file2",
                     "caption": "",
                     "parse_mode": "MarkdownV2"
                    }])";
  std::vector<RecordedPart> expected = {
      text("chat_id", "4294967296"),
      text("parse_mode", "MarkdownV2"),
      {"file1", "symbol,price\nJKH,20.5\n", "prices.csv", "text/csv"},
      {"file2", "a,b\n", "attachment.txt", "text/csv"},
      text("media", media),
  };
  EXPECT_EQ(calls[0].parts, expected);
}

TEST(SendMediaGroup, WithoutAttachmentsStillCallsWithEmptyMedia) {
  BotApi api;
  // Even with nothing attached, exactly one call is made, with "[]" as its media.
  ASSERT_TRUE(send_media_group(FileMessage::create(settings_for(api.base())), 5).ok());
  auto calls = api.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, std::string("/bot") + token + "/sendMediaGroup");
  std::vector<RecordedPart> expected = {text("chat_id", "5"), text("parse_mode", "MarkdownV2"),
                                        text("media", "[]")};
  EXPECT_EQ(calls[0].parts, expected);
}

TEST(SendMediaGroup, InvalidMimeFailsBeforeAnyRequest) {
  BotApi api;
  auto message = attach(FileMessage::create(settings_for(api.base())), "x");
  message = attach(std::move(message), "y");
  // The media type is changed after attach to a form is_media_type rejects, so the check runs at
  // send time and fails with telegram::form before any request.
  message.attachments[1].mime = "text csv";
  auto sent = send_media_group(std::move(message), 5);
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().code, "telegram::form");
  EXPECT_EQ(sent.error().message, "");
  EXPECT_EQ(sent.error().context, "Convert attachment to multipart form");
  EXPECT_TRUE(api.calls().empty());
}

TEST(SendDocument, SendsTheFirstLinkOnly) {
  BotApi api;
  auto message = LinkMessage::create(settings_for(api.base()));
  message = add_link(std::move(message), "https://cdn.cse.lk/a.pdf", "First");
  message = add_link(std::move(message), "https://cdn.cse.lk/b.pdf", "Second");
  message = add_link(std::move(message), "https://cdn.cse.lk/c.pdf", "Third");
  ASSERT_TRUE(send_document(std::move(message), 9).ok());
  // A LinkMessage with no links still makes a call, sending only chat_id and parse_mode with no
  // document or caption part.
  ASSERT_TRUE(send_document(LinkMessage::create(settings_for(api.base())), 10).ok());

  auto calls = api.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].path, std::string("/bot") + token + "/sendDocument");
  std::vector<RecordedPart> first = {text("chat_id", "9"), text("parse_mode", "MarkdownV2"),
                                     text("document", "https://cdn.cse.lk/a.pdf"),
                                     text("caption", "First")};
  EXPECT_EQ(calls[0].parts, first);
  std::vector<RecordedPart> empty = {text("chat_id", "10"), text("parse_mode", "MarkdownV2")};
  EXPECT_EQ(calls[1].parts, empty);
}

TEST(SendMessage, SendsChatTextAndMode) {
  BotApi api;
  auto telegram = settings_for(api.base());
  // The text is sent exactly as given; escaping is the caller's job, hence the ready-made "\\!".
  ASSERT_TRUE(send_message(TextMessage::create(telegram, "Welcome\\!"), -1001234567890).ok());
  auto calls = api.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, std::string("/bot") + token + "/sendMessage");
  std::vector<RecordedPart> expected = {text("chat_id", "-1001234567890"),
                                        text("text", "Welcome\\!"),
                                        text("parse_mode", "MarkdownV2")};
  EXPECT_EQ(calls[0].parts, expected);
}

TEST(SendMessage, ChatIdsAreWrittenInDecimal) {
  struct Row {
    std::int64_t chat;
    const char* expected;
  };
  // Zero, 2^32 − 1, a value past 32 bits, a negative group-style id and the largest int64 must all
  // come out in plain decimal.
  const Row rows[] = {{0, "0"},
                      {4294967295, "4294967295"},
                      {7012345678, "7012345678"},
                      {-100, "-100"},
                      {INT64_MAX, "9223372036854775807"}};
  BotApi api;
  auto telegram = settings_for(api.base());
  for (const auto& row : rows) {
    ASSERT_TRUE(send_message(TextMessage::create(telegram, "t"), row.chat).ok());
  }
  auto calls = api.calls();
  ASSERT_EQ(calls.size(), std::size(rows));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(rows[i].expected);
    EXPECT_EQ(calls[i].part("chat_id"), rows[i].expected);
  }
}

TEST(SendReply, OnlyStatus200IsSuccess) {
  const std::string refusal =
      R"({"ok":false,"error_code":400,"description":"Bad Request: chat not found"})";
  BotApi api;
  // Each number matches the chat id sent to below; a 200 whose body says ok:false still counts as
  // success, since only the status decides.
  api.answer(1, {200, R"({"ok":false,"error_code":400,"description":"Bad Request"})"});
  api.answer(2, {400, refusal});
  api.answer(
      3,
      {403,
       R"({"ok":false,"error_code":403,"description":"Forbidden: bot was blocked by the user"})"});
  // A 500 with an empty body yields a failure whose message is empty.
  api.answer(4, {500, ""});
  auto telegram = settings_for(api.base());

  EXPECT_TRUE(send_message(TextMessage::create(telegram, "t"), 1).ok());
  expect_send_failure(send_message(TextMessage::create(telegram, "t"), 2), refusal);
  expect_send_failure(
      send_media_group(FileMessage::create(telegram), 3),
      R"({"ok":false,"error_code":403,"description":"Forbidden: bot was blocked by the user"})");
  expect_send_failure(send_document(LinkMessage::create(telegram), 4), "");
}

TEST(SendReply, NoTransportErrorOrReplyShowsTheToken) {
  // The token must be absent both from the raw message and from the rendered error.
  auto check = [](const Result<void>& sent) {
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().code, "telegram::send");
    EXPECT_EQ(sent.error().context, "Telegram API call failed.");
    EXPECT_EQ(sent.error().message.find("Secret_Token"), std::string::npos) << sent.error().message;
    EXPECT_EQ(render(sent.error(), RenderStyle{}).find("Secret_Token"), std::string::npos);
  };
  {
    SCOPED_TRACE("connection refused");
    auto sent = send_message(
        TextMessage::create(
            settings_for("http://127.0.0.1:" + std::to_string(test::refused_port())), "t"),
        1);
    check(sent);
    // The ASSERT inside check only returns from the lambda, so this guard keeps error() from being
    // read on a success.
    if (!sent.ok()) {
      EXPECT_FALSE(sent.error().message.empty());
    }
  }
  {
    SCOPED_TRACE("connection reset");
    test::ClosingServer closing;
    auto sent = send_message(TextMessage::create(settings_for(closing.base()), "t"), 1);
    check(sent);
    if (!sent.ok()) {
      EXPECT_FALSE(sent.error().message.empty());
    }
  }
  {
    SCOPED_TRACE("reply body echoing the address");
    BotApi api;
    // answer_others covers every call not answered by number; the echoed path must come back with
    // the token replaced by "[bot token]".
    api.answer_others({404, std::string("no such bot: /bot") + token + "/sendMessage"});
    auto sent = send_message(TextMessage::create(settings_for(api.base()), "t"), 1);
    check(sent);
    if (!sent.ok()) {
      EXPECT_EQ(sent.error().message, "no such bot: /bot[bot token]/sendMessage");
    }
  }
  // Both hex cases of the encoded colon must be found and masked.
  for (const char* encoded : {"123456789%3AAAH-Secret_Token", "123456789%3aAAH-Secret_Token"}) {
    SCOPED_TRACE(std::string("reply body echoing the token as ") + encoded);
    BotApi api;
    api.answer_others({401, std::string(R"({"description":"Unauthorized: )") + encoded + "\"}"});
    auto sent = send_message(TextMessage::create(settings_for(api.base()), "t"), 1);
    check(sent);
    if (!sent.ok()) {
      EXPECT_EQ(sent.error().message, R"({"description":"Unauthorized: [bot token]"})");
    }
  }
}

// The "twice" form is the same escape written inside JSON, where a backslash is written twice.
TEST(EscapeMarkdown, EscapesEachReservedCharacterAndTheBackslash) {
  struct Row {
    const char* input;
    const char* twice;
    const char* once;
  };
  // For example "a_b.c!" gives a\_b\.c\! once escaped and a\\_b\\.c\\! in the JSON form; a
  // backslash is itself escaped, so C:\Users becomes C:\\Users, while "@", quotes and non-ASCII
  // bytes pass through unchanged.
  const Row rows[] = {
      {"a_b.c!", R"(a\\_b\\.c\\!)", R"(a\_b\.c\!)"},
      {"plain text 123", "plain text 123", "plain text 123"},
      {"", "", ""},
      {"Stock price list as of today.", R"(Stock price list as of today\\.)",
       R"(Stock price list as of today\.)"},
      {"_*[]()~`>#+-=|{}.!", R"(\\_\\*\\[\\]\\(\\)\\~\\`\\>\\#\\+\\-\\=\\|\\{\\}\\.\\!)",
       R"(\_\*\[\]\(\)\~\`\>\#\+\-\=\|\{\}\.\!)"},
      {R"("quoted" @user)", R"("quoted" @user)", R"("quoted" @user)"},
      {R"(C:\Users)", R"(C:\\\\Users)", R"(C:\\Users)"},
      {R"(¯\_(ツ)_/¯)", R"(¯\\\\\\_\\(ツ\\)\\_/¯)", R"(¯\\\_\(ツ\)\_/¯)"},
      {"ünï_cödé", R"(ünï\\_cödé)", R"(ünï\_cödé)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(escape_markdown(row.input), row.twice);
    EXPECT_EQ(escape_markdown_plain(row.input), row.once);
  }
}

TEST(MediaType, AcceptsTypeSubtypeAndParametersOnly) {
  struct Row {
    const char* text;
    bool valid;
  };
  // A parameter needs both a name and a value after "=", a quoted value must be closed, a second
  // "/" is refused, and CR LF is refused, so no header can be injected through the type.
  const Row rows[] = {
      {"text/csv", true},
      {"application/vnd.ms-excel", true},
      {"text/csv; charset=utf-8", true},
      {"text/csv;charset=\"utf-8\"", true},
      {"text/csv; a=b; c=d", true},
      {"", false},
      {"text", false},
      {"text/", false},
      {"/csv", false},
      {"text csv", false},
      {"text/csv; charset", false},
      {"text/csv; charset=", false},
      {"text/csv; charset=\"open", false},
      {"text/csv/x", false},
      {"text/csv\r\nX-Injected: 1", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(is_media_type(row.text), row.valid);
  }
}

// sendPhoto: the parts of a chart's upload, and a refusal.
TEST(SendPhoto, UploadsThePngWithItsCaption) {
  BotApi api;
  // The explicit length of 15 keeps the embedded NUL and the bytes after it, which a plain
  // C-string construction would cut off.
  const std::string png("\x89PNG\r\n\x1a\n\0binary", 15);
  auto message = PhotoMessage::create(settings_for(api.base()), png, "*JKH\\.N0000* \\+1\\.30%");
  // A Delivery of its own rather than the shared one, built with default options.
  Delivery delivery{http::Options{}};
  ASSERT_TRUE(deliver_photo(std::move(message), 7000000001, delivery).ok());
  const auto calls = api.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, std::string("/bot") + token + "/sendPhoto");
  // Parts go in this order: chat_id, parse_mode, the photo as a file named chart.png of type
  // image/png, then the caption exactly as given.
  const std::vector<RecordedPart> expected = {
      {"chat_id", "7000000001", "", ""},
      {"parse_mode", "MarkdownV2", "", ""},
      {"photo", png, "chart.png", "image/png"},
      {"caption", "*JKH\\.N0000* \\+1\\.30%", "", ""},
  };
  EXPECT_EQ(calls[0].parts, expected);
}

TEST(SendPhoto, ARefusalIsTheBotApisAnswerWithoutTheToken) {
  BotApi api;
  // The answer is keyed to chat 5, the id sent to below; the error message is the reply body with
  // the token masked, and this body holds none.
  api.answer(5, {400, R"({"ok":false,"description":"Bad Request: IMAGE_PROCESS_FAILED"})"});
  Delivery delivery{http::Options{}};
  auto sent = deliver_photo(PhotoMessage::create(settings_for(api.base()), "x", ""), 5, delivery);
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().code, "telegram::send");
  EXPECT_EQ(sent.error().message,
            R"({"ok":false,"description":"Bad Request: IMAGE_PROCESS_FAILED"})");
}

}  // namespace
}  // namespace tolvane::telegram
