// The bot update records decoded from a webhook body, and the bot command a message carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tolvane::telegram::model {

// The user who sent a message. Telegram's user ids exceed 32 bits, hence signed 64-bit.
struct Sender {
  std::int64_t id = 0;
  std::string first_name;
  std::string last_name;  // empty when Telegram sends none
  std::string username;   // without "@"
};

// A marked-up span of a message text, counted in UTF-16 code units as Telegram counts them.
struct Entity {
  std::string type;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct Msg {
  Sender from;
  std::string text;
  std::vector<Entity> entities;
};

// One bot update. `message` is empty when the update carries none, or one this system
// cannot use (no text, no user name, a wrong type inside): such an update has no command.
struct Req {
  std::uint32_t update_id = 0;
  std::optional<Msg> message;
};

enum class Command { Start, Subscribe, Unsubscribe, BetaValues };

// Decodes a webhook body. Fails (code "json::decode", the message naming the problem with its
// line and column) only when the body is not JSON, not an object, or has no valid
// `update_id`; a missing or unusable `message` yields an update without one.
Result<Req> decode_update(std::string_view body);

// The command of a message: its first entity, when that is a "bot_command", names it.
std::optional<Command> derive_command(const Msg& message);
std::optional<Command> derive_command(const Req& update);

}  // namespace tolvane::telegram::model
