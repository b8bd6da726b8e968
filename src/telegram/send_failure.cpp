// Telegram's reply bodies to failed calls are {"ok":false,"error_code":N,"description":"..."};
// anything else in a send failure is a transport text or a reply from something in between.
#include "telegram/send_failure.hpp"

#include <array>
#include <charconv>
#include <string_view>

#include "json/reader.hpp"

namespace tolvane::telegram {
namespace {

constexpr std::string_view form_code = "telegram::form";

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
constexpr long rate_limited = 429;

std::string first_line(std::string_view text) {
  return std::string(text.substr(0, text.find('\n')));
}

}  // namespace

SendFailure read_send_failure(const Diagnostic& failure) {
  // The message could not even be put into a request: no later run will do better.
  if (failure.code == form_code) return {FailureKind::Refused, failure.short_form()};
  const std::string& cause = failure.message;
  auto body = json::parse(cause);
  if (!body || body->kind() != json::Value::Kind::Object) {
    return {FailureKind::Retryable, first_line(cause)};
  }
  const json::Value* description = body->find("description");
  const json::Value* error_code = body->find("error_code");
  long status = 0;
  if (error_code && error_code->kind() == json::Value::Kind::Number) {
    const std::string& digits = error_code->text();
    std::from_chars(digits.data(), digits.data() + digits.size(), status);
  }
  std::string reason = description && description->kind() == json::Value::Kind::String
                           ? description->text()
                           : first_line(cause);
  const bool refused = status >= 400 && status < 500 && status != rate_limited;
  return {refused ? FailureKind::Refused : FailureKind::Retryable, std::move(reason)};
}

bool is_unreachable(std::string_view cause) {
  for (auto phrase : unreachable_phrases)
    if (cause.find(phrase) != std::string_view::npos) return true;
  return false;
}

}  // namespace tolvane::telegram
