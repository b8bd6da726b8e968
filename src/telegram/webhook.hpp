// The bot's registration at Telegram: where updates go (setWebhook, getWebhookInfo,
// deleteWebhook) and the command menu its users see (setMyCommands).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "telegram/message.hpp"

namespace tolvane::telegram {

class Delivery;

// One entry of the command menu: the command without "/", and the text shown beside it.
struct MenuCommand {
  std::string_view name;
  std::string_view description;
};

// What getWebhookInfo reports. Numbers stay as Telegram wrote them; a member that is absent
// (or of another type) is empty.
struct WebhookInfo {
  std::string url;  // empty: no webhook is set
  std::optional<std::string> pending_update_count;
  std::optional<std::string> last_error_message;
  std::optional<std::string> last_error_date;  // seconds since 1970
  std::optional<std::string> max_connections;
  std::optional<std::vector<std::string>> allowed_updates;  // the strings among them
};

enum class PendingUpdates { Keep, Drop };

// The code of every failure below; the message is "METHOD: CAUSE" (Telegram's description,
// else the HTTP status and body, or the transport error), masked, under "Telegram API call
// failed.". A call fails unless Telegram answers 200 with "ok": true.
inline constexpr std::string_view webhook_failed_code = "telegram::webhook";

// Registers `url` as the webhook, with `bot.secret` as the secret token Telegram sends along,
// for the updates "message" and "my_chat_member" only.
Result<void> set_webhook(const Bot& bot, std::string_view url, PendingUpdates pending,
                         Delivery& delivery);

// Replaces the bot's command menu by `commands`, in their order.
Result<void> set_my_commands(const Bot& bot, std::span<const MenuCommand> commands,
                             Delivery& delivery);

Result<WebhookInfo> get_webhook_info(const Bot& bot, Delivery& delivery);

Result<void> delete_webhook(const Bot& bot, Delivery& delivery);

}  // namespace tolvane::telegram
