// sendPhoto against the Bot API stand-in: the parts of a chart's upload, and a refusal.
#include <gtest/gtest.h>

#include "kit/bot_api.hpp"
#include "telegram/delivery.hpp"
#include "telegram/message.hpp"

namespace tolvane::telegram {
namespace {

using test::BotApi;
using test::RecordedPart;

constexpr const char* token = "123456789:AAH-Secret_Token";

settings::TelegramSettings settings_for(const std::string& api) {
  settings::TelegramSettings telegram;
  telegram.key = token;
  telegram.adminid = 77;
  telegram.api = api;
  return telegram;
}

TEST(SendPhoto, UploadsThePngWithItsCaption) {
  BotApi api;
  // The length 15 is given explicitly, so the bytes after the embedded zero byte stay in the
  // string and are uploaded too.
  const std::string png("\x89PNG\r\n\x1a\n\0binary", 15);
  // The caption is already escaped for MarkdownV2 and must reach the API byte for byte.
  auto message = PhotoMessage::create(settings_for(api.base()), png, "*JKH\\.N0000* \\+1\\.30%");
  Delivery delivery{http::Options{}};
  ASSERT_TRUE(deliver_photo(std::move(message), 7000000001, delivery).ok());
  const auto calls = api.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, std::string("/bot") + token + "/sendPhoto");
  // The parts must arrive in this order: chat_id, parse_mode, the photo as chart.png with type
  // image/png, then the caption.
  const std::vector<RecordedPart> expected = {
      {"chat_id", "7000000001", "", ""},
      {"parse_mode", "MarkdownV2", "", ""},
      {"photo", png, "chart.png", "image/png"},
      {"caption", "*JKH\\.N0000* \\+1\\.30%", "", ""},
  };
  EXPECT_EQ(calls[0].parts, expected);
}

// The error carries code "telegram::send", and its message is exactly the body the API answered
// with. The request path, which contains the token, therefore never shows up in it.
TEST(SendPhoto, ARefusalIsTheBotApisAnswerWithoutTheToken) {
  BotApi api;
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
