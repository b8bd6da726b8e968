// What a failed Bot API call tells its caller: whether Telegram refused it for good, and the
// one line that says why.
#pragma once

#include <string>
#include <string_view>

#include "core/diagnostic.hpp"

namespace tolvane::telegram {

enum class FailureKind {
  Refused,    // a 4xx reply other than 429, or a message that cannot be sent at all
  Retryable,  // a transport failure, a 429 beyond its retries, a 5xx: it may go through later
};

struct SendFailure {
  FailureKind kind = FailureKind::Retryable;
  std::string reason;  // Telegram's description, else the transport's (or the reply's) text
};

// Reads a failure of the send operations: the cause of telegram::send is the Bot API's reply
// body (its "error_code" tells a refusal) or the transport error's text, already without the
// token. A body that is not Telegram's JSON says nothing certain, so it counts as retryable.
SendFailure read_send_failure(const Diagnostic& failure);

// Whether a failure's cause says the chat is gone, blocked the bot, or is one a bot may never
// start (Telegram's phrases, matched exactly): its subscriber is to be marked inactive.
bool is_unreachable(std::string_view cause);

}  // namespace tolvane::telegram
