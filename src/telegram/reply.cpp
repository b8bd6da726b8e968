// Reading the Bot API's error replies.
#include "telegram/reply.hpp"

#include <array>
#include <charconv>

#include "json/reader.hpp"

namespace tolvane::telegram {

namespace {

// Telegram's replies for a chat that is gone, a user who blocked the bot, and chats that a
// bot may never start (rows made from group messages and bot senders).
constexpr std::array<std::string_view, 6> unreachable_phrases = {
    "Bad Request: chat not found",
    "USER_IS_BLOCKED",
    "bot was blocked by the user",
    "user is deactivated",
    "bot can't initiate conversation with a user",
    "bot can't send messages to bots",
};

}  // namespace

std::optional<Refusal> refusal_of(std::string_view cause) {
  auto document = json::parse(cause);
  if (!document || document->kind() != json::Value::Kind::Object) return std::nullopt;
  const json::Value* code = document->find("error_code");
  if (!code || code->kind() != json::Value::Kind::Number) return std::nullopt;
  long value = 0;
  const std::string& digits = code->text();
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (value < 400 || value > 499 || value == 429) return std::nullopt;
  Refusal refusal{value, {}};
  if (const json::Value* description = document->find("description");
      description && description->kind() == json::Value::Kind::String)
    refusal.description = description->text();
  return refusal;
}

std::optional<std::string> description_of(std::string_view cause) {
  auto document = json::parse(cause);
  if (!document || document->kind() != json::Value::Kind::Object) return std::nullopt;
  const json::Value* description = document->find("description");
  if (!description || description->kind() != json::Value::Kind::String) return std::nullopt;
  return description->text();
}

bool is_unreachable(std::string_view cause) {
  for (auto phrase : unreachable_phrases)
    if (cause.find(phrase) != std::string_view::npos) return true;
  return false;
}

}  // namespace tolvane::telegram
