// `tolvane webhook set|info|delete`: tells Telegram where to post the bot's updates, with
// the secret the server checks, and which commands the bot offers.
//
// The secret and the address are checked before any request: Telegram would otherwise accept
// a webhook the server then refuses every update of (401), and hold the updates back for a
// day; an address it will not call is better refused here, with the reason.
#include "command/webhook.hpp"

#include <time.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <boost/url/parse.hpp>

#include "telegram/bot_api.hpp"
#include "telegram/message.hpp"
#include "telegram/model/update.hpp"
#include "telegram/webhook.hpp"

namespace tolvane::command {

namespace {

constexpr std::string_view code = "command::webhook";
constexpr std::string_view no_secret = "telegram.secret is not set";
constexpr std::string_view bad_secret =
    "telegram.secret must be 1 to 256 characters of A-Z a-z 0-9 _ -";
constexpr std::string_view secret_help =
    "Set telegram.secret (or TOLVANE_TELEGRAM_SECRET) to a random text of those characters; "
    "the server refuses updates that do not carry it.";
constexpr std::string_view not_https = "The webhook address must start with https://";
constexpr std::string_view bad_port =
    "Telegram calls webhooks on ports 443, 80, 88 and 8443 only, not ";
constexpr std::string_view address_help =
    "Give the https address of the reverse proxy in front of the server, e.g. "
    "https://bot.example.org:8443/tolvane/webhook";

// The ports Telegram sends webhook requests to.
constexpr std::array<std::string_view, 4> webhook_ports{"443", "80", "88", "8443"};

// The commands the bot answers, as Telegram's clients list them.

// The failures of the Bot API calls keep this command's code, as the operator ran it.
Diagnostic as_command_failure(Diagnostic failure) {
  failure.code = std::string(code);
  return failure;
}

// Refuses what Telegram will not call: another scheme, or a port it does not send to (an
// empty port is the scheme's, 443).
Result<void> check_address(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed || parsed->scheme_id() != boost::urls::scheme::https || !parsed->has_authority() ||
      parsed->host().empty())
    return Diagnostic::make(code, not_https, address_help);
  const std::string_view port = parsed->port();
  if (!port.empty() &&
      std::find(webhook_ports.begin(), webhook_ports.end(), port) == webhook_ports.end())
    return Diagnostic::make(code, std::string(bad_port) + std::string(port), address_help);
  return {};
}

std::string utc_time(const std::string& seconds) {
  time_t at = 0;
  try {
    at = static_cast<time_t>(std::stoll(seconds));
  } catch (const std::exception&) {
    return seconds;
  }
  tm parts{};
  char text[32] = {};
  if (!::gmtime_r(&at, &parts) ||
      !std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts))
    return seconds;
  return text;
}

void print_info(const telegram::WebhookInfo& info, const telegram::Bot& bot, std::ostream& out) {
  const auto masked = [&bot](std::string_view text) {
    return telegram::mask(text, bot.token, bot.secret);
  };
  out << "URL: " << (info.url.empty() ? "none (no webhook is set)" : masked(info.url)) << '\n';
  out << "Pending updates: " << info.pending_update_count.value_or("0") << '\n';
  out << "Last error: ";
  if (info.last_error_message)
    out << masked(*info.last_error_message)
        << (info.last_error_date ? " (at " + utc_time(*info.last_error_date) + ")" : "");
  else
    out << "none";
  out << '\n';
  if (info.max_connections) out << "Max connections: " << *info.max_connections << '\n';
  if (info.allowed_updates) {
    out << "Allowed updates:";
    for (const std::string& kind : *info.allowed_updates) out << ' ' << kind;
    out << '\n';
  }
}

}  // namespace

Result<void> webhook(const Webhook& args, const settings::TelegramSettings& telegram,
                     telegram::Delivery& delivery, std::ostream& out) {
  const telegram::Bot bot = telegram::Bot::from(telegram);
  if (const auto* set = std::get_if<WebhookSet>(&args.command)) {
    if (telegram.secret.empty()) return Diagnostic::make(code, no_secret, secret_help);
    if (!settings::is_webhook_secret(telegram.secret))
      return Diagnostic::make(code, bad_secret, secret_help);
    TRY(check_address(set->url));
    const auto pending =
        set->drop_pending_updates ? telegram::PendingUpdates::Drop : telegram::PendingUpdates::Keep;
    if (auto done = telegram::set_webhook(bot, set->url, pending, delivery); !done)
      return as_command_failure(std::move(done).error());
    out << "Webhook set to " << telegram::mask(set->url, bot.token, bot.secret) << '\n'
        << std::flush;
    // The menu shows what everyone may send; the administrator's own commands stay out of it.
    std::vector<telegram::MenuCommand> menu;
    for (const auto& command : telegram::model::bot_commands())
      if (command.audience == telegram::model::Audience::Everyone)
        menu.push_back({command.name, command.menu});
    if (auto done = telegram::set_my_commands(bot, menu, delivery); !done)
      return as_command_failure(std::move(done).error());
    std::string names;
    for (const auto& command : menu) names += " /" + std::string(command.name);
    out << "Bot commands set:" << names << '\n';
    return {};
  }
  if (std::holds_alternative<WebhookInfo>(args.command)) {
    auto info = telegram::get_webhook_info(bot, delivery);
    if (!info) return as_command_failure(std::move(info).error());
    print_info(*info, bot, out);
    return {};
  }
  if (auto done = telegram::delete_webhook(bot, delivery); !done)
    return as_command_failure(std::move(done).error());
  out << "Webhook deleted\n";
  return {};
}

}  // namespace tolvane::command
