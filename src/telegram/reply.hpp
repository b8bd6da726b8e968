// What a failed Bot API call's cause tells: a refusal by the Bot API itself, which no retry
// changes, and a chat that can no longer be reached.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::telegram {

// The Bot API's own error reply ({"ok":false,"error_code":403,"description":"..."}).
struct Refusal {
  long error_code = 0;
  std::string description;
};

// The refusal that a failed send's cause (the reply body, or a transport error's text) holds
// when the Bot API refused the call with a 4xx code other than 429; none for transport
// failures, rate limits and server errors, which a later try may get past.
std::optional<Refusal> refusal_of(std::string_view cause);

// The "description" of a Bot API error reply held in a failed send's cause; none when the
// cause is no such reply (a transport error's text).
std::optional<std::string> description_of(std::string_view cause);

// Whether the cause says the chat is gone, blocked the bot, or is one a bot may never start
// (Telegram's phrases, matched exactly).
bool is_unreachable(std::string_view cause);

}  // namespace tolvane::telegram
