// The Bot API's addresses, and the one masking every text about the Bot API passes through:
// the token and the webhook secret in each form a reply, an error or an echoed request may
// hold them.
#include "telegram/bot_api.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tolvane::telegram {
namespace {

TEST(BotApi, MethodAddress) {
  EXPECT_EQ(method_address("https://api.telegram.org", "1:ab", "sendMessage"),
            "https://api.telegram.org/bot1:ab/sendMessage");
}

TEST(BotApi, MasksTheTokenAndTheSecretInEveryForm) {
  // A token that settings may hold although Telegram's have no "/", "?" or "%".
  const std::string token = "123456:AAHd/q?T%cv";
  const std::string secret = "Webhook_secret-42";
  const struct {
    const char* form;
    std::string text;
    std::string shown;
  } cases[] = {
      {"raw", "/bot" + token + "/setWebhook", "/bot[bot token]/setWebhook"},
      {"percent-encoded, upper case", "123456%3AAAHd%2Fq%3FT%25cv", "[bot token]"},
      {"percent-encoded, lower case", "123456%3aAAHd%2fq%3fT%25cv", "[bot token]"},
      {"only the colon encoded", "123456%3AAAHd/q?T%cv", "[bot token]"},
      {"lower-cased", "123456:aahd/q?t%cv", "[bot token]"},
      {"upper-cased and encoded", "123456%3AAAHD%2FQ%3FT%25CV", "[bot token]"},
      {"secret, raw", "secret_token=" + secret + "&url=x", "secret_token=[webhook secret]&url=x"},
      {"secret, lower-cased", "webhook_secret-42", "[webhook secret]"},
      {"secret, encoded", "Webhook%5Fsecret%2D42", "[webhook secret]"},
      {"both in one reply", R"({"description":"bot )" + token + " rejected " + secret + "\"}",
       R"({"description":"bot [bot token] rejected [webhook secret]"})"},
      {"neither", "Bad Request: chat not found", "Bad Request: chat not found"},
      {"part of the token", "123456:AAHd", "123456:AAHd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    EXPECT_EQ(mask(c.text, token, secret), c.shown);
  }
}

TEST(BotApi, AnEmptySecretMasksNothing) {
  EXPECT_EQ(mask("no secret here", "1:a", ""), "no secret here");
  EXPECT_EQ(mask("", "1:a", ""), "");
}

}  // namespace
}  // namespace tolvane::telegram
