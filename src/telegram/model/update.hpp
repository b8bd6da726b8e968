// The bot update records decoded from a webhook body, and the bot command a message carries.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tolvane::telegram::model {

// The user who sent a message. Telegram's user ids exceed 32 bits, hence signed 64-bit.
struct Sender {
  std::int64_t id = 0;
  std::string first_name;
  std::string last_name;                // empty when Telegram sends none
  std::optional<std::string> username;  // without "@"; many users have none
  bool is_bot = false;
};

// The chat a message or a member change belongs to: "private", "group", "supergroup" or
// "channel". A private chat's id is its user's id.
struct Chat {
  std::int64_t id = 0;
  std::string type;
};

// A marked-up span of a message text, counted in UTF-16 code units as Telegram counts them.
struct Entity {
  std::string type;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct Msg {
  Sender from;
  Chat chat;
  std::string text;
  std::vector<Entity> entities;
};

// A change of this bot's own membership in a chat. In a private chat Telegram sends one when
// the user blocks the bot (new status "kicked") or unblocks it ("member").
struct MemberChange {
  Chat chat;
  std::string new_status;
};

// One bot update. `message` is empty when the update carries none, or one this system
// cannot use (no chat, no text, a wrong type inside): such an update has no command.
// `my_chat_member` likewise.
struct Req {
  std::uint32_t update_id = 0;
  std::optional<Msg> message;
  std::optional<MemberChange> my_chat_member = std::nullopt;
};

enum class Command {
  Start,
  Subscribe,
  Unsubscribe,
  BetaValues,
  Help,
  Price,
  Index,
  Movers,
  Chart,
  Watch,
  Unwatch,
  Watchlist,
  Daily,
  Reports,
  Forget,
  Stats,
};

// Who a command is for: an administrator-only command is in no menu and no /help, and from
// anyone else it is no command at all.
enum class Audience { Everyone, Administrator };

// One bot command: the name after "/", its description in the command menu, and its line in
// the /help reply (empty when another line covers it).
struct CommandInfo {
  Command command;
  std::string_view name;
  std::string_view menu;
  std::string_view help;
  Audience audience = Audience::Everyone;
};

// Every bot command, in the order of the menu and of /help: the one table that command
// derivation, the log, the command menu and /help read.
std::span<const CommandInfo> bot_commands();

// The table's row of `command`.
const CommandInfo& info(Command command);

// Decodes a webhook body. Fails (code "json::decode", the message naming the problem with its
// line and column) only when the body is not JSON, not an object, or has no valid
// `update_id`; a missing or unusable `message` yields an update without one.
Result<Req> decode_update(std::string_view body);

// The command of a message, as Telegram's clients mean it: the first entity, when it is a
// "bot_command" at offset 0, names it ("@botname" after the name ignored). Only a private
// chat with a sender who is not a bot carries commands.
std::optional<Command> derive_command(const Msg& message);
std::optional<Command> derive_command(const Req& update);

// The words after a message's command, blanks around them removed ("/price jkh comb" gives
// "jkh comb").
std::string_view command_arguments(const Msg& message);

// Whether the update tells that a user blocked the bot in their private chat.
bool is_blocked_by_user(const Req& update);

}  // namespace tolvane::telegram::model
