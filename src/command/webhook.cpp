// `tolvane webhook set|info|delete`: tells Telegram where to post the bot's updates, with
// the secret the server checks, and which commands the bot offers.
//
// The secret is checked before any request: Telegram would otherwise accept a webhook the
// server then refuses every update of (401), and hold the updates back for a day.
#include <time.h>

#include <array>
#include <ostream>
#include <string>
#include <string_view>

#include "command/subcommands.hpp"
#include "http/client.hpp"
#include "json/reader.hpp"

namespace tolvane::command {

namespace {

constexpr std::string_view code = "command::webhook";
constexpr std::string_view call_failed_context = "Telegram API call failed.";
constexpr std::string_view no_secret = "telegram.secret is not set";
constexpr std::string_view bad_secret =
    "telegram.secret must be 1 to 256 characters of A-Z a-z 0-9 _ -";
constexpr std::string_view secret_help =
    "Set telegram.secret (or TOLVANE_TELEGRAM_SECRET) to a random text of those characters; "
    "the server refuses updates that do not carry it.";
constexpr std::string_view redacted_token = "[bot token]";

// The updates the bot handles; Telegram holds back the others.
constexpr std::string_view allowed_updates = R"(["message","my_chat_member"])";

// The commands the bot answers, as Telegram's clients list them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> bot_commands{{
    {"start", "Receive the daily prices, the monthly beta values and announcements"},
    {"subscribe", "Receive the daily prices, the monthly beta values and announcements"},
    {"unsubscribe", "Stop receiving them"},
    {"beta", "Get the current beta values of each stock as a CSV file"},
    {"help", "Show the commands"},
}};

std::string commands_json() {
  std::string out = "[";
  for (const auto& [command, description] : bot_commands) {
    if (out.size() > 1) out += ',';
    // Plain ASCII without quotes or backslashes: nothing to escape.
    out += R"({"command":")" + std::string(command) + R"(","description":")" +
           std::string(description) + "\"}";
  }
  return out + "]";
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// The token is a credential: it is taken out of every text we show, also percent-encoded.
std::string mask(std::string text, const std::string& token) {
  replace_all(text, token, redacted_token);
  std::string upper, lower;
  for (const char c : token) {
    upper += c == ':' ? std::string("%3A") : std::string(1, c);
    lower += c == ':' ? std::string("%3a") : std::string(1, c);
  }
  replace_all(text, upper, redacted_token);
  replace_all(text, lower, redacted_token);
  return text;
}

Diagnostic call_failed(std::string_view method, std::string_view cause, const std::string& token) {
  return Diagnostic::make(code, mask(std::string(method) + ": " + std::string(cause), token))
      .wrap(call_failed_context);
}

// Calls `method` and returns its "result" when Telegram says ok; its description otherwise.
Result<json::Value> call(const settings::TelegramSettings& telegram, std::string_view method,
                         const http::Form& form) {
  const std::string url = telegram.api + "/bot" + telegram.key + "/" + std::string(method);
  auto reply = http::post(url, form);
  if (!reply) return call_failed(method, reply.error().message, telegram.key);
  auto document = json::parse(reply->body);
  const json::Value* ok = document ? document->find("ok") : nullptr;
  if (!ok || ok->kind() != json::Value::Kind::Bool || !ok->boolean() || reply->status != 200) {
    const json::Value* description = document ? document->find("description") : nullptr;
    const std::string cause =
        description && description->kind() == json::Value::Kind::String
            ? description->text()
            : "HTTP status " + std::to_string(reply->status) + ", " + reply->body;
    return call_failed(method, cause, telegram.key);
  }
  const json::Value* result = document->find("result");
  return result ? *result : json::Value{};
}

const json::Value* member(const json::Value& object, std::string_view key, json::Value::Kind kind) {
  if (object.kind() != json::Value::Kind::Object) return nullptr;
  const json::Value* value = object.find(key);
  return value && value->kind() == kind ? value : nullptr;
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

void print_info(const json::Value& info, const std::string& token, std::ostream& out) {
  using Kind = json::Value::Kind;
  const json::Value* url = member(info, "url", Kind::String);
  out << "URL: "
      << (url && !url->text().empty() ? mask(url->text(), token) : "none (no webhook is set)")
      << '\n';
  const json::Value* pending = member(info, "pending_update_count", Kind::Number);
  out << "Pending updates: " << (pending ? pending->text() : "0") << '\n';
  const json::Value* error = member(info, "last_error_message", Kind::String);
  const json::Value* when = member(info, "last_error_date", Kind::Number);
  out << "Last error: ";
  if (error)
    out << mask(error->text(), token) << (when ? " (at " + utc_time(when->text()) + ")" : "");
  else
    out << "none";
  out << '\n';
  if (const json::Value* limit = member(info, "max_connections", Kind::Number))
    out << "Max connections: " << limit->text() << '\n';
  if (const json::Value* updates = member(info, "allowed_updates", Kind::Array)) {
    out << "Allowed updates:";
    for (const json::Value& kind : updates->items())
      if (kind.kind() == Kind::String) out << ' ' << kind.text();
    out << '\n';
  }
}

}  // namespace

Result<void> webhook(const Webhook& args, const settings::TelegramSettings& telegram,
                     std::ostream& out) {
  if (const auto* set = std::get_if<WebhookSet>(&args.command)) {
    if (telegram.secret.empty()) return Diagnostic::make(code, no_secret, secret_help);
    if (!settings::is_webhook_secret(telegram.secret))
      return Diagnostic::make(code, bad_secret, secret_help);
    http::Form form{{"url", set->url},
                    {"secret_token", telegram.secret},
                    {"allowed_updates", std::string(allowed_updates)}};
    if (set->drop_pending_updates) form.emplace_back("drop_pending_updates", "true");
    TRY(call(telegram, "setWebhook", form));
    out << "Webhook set to " << mask(set->url, telegram.key) << '\n' << std::flush;
    TRY(call(telegram, "setMyCommands", {{"commands", commands_json()}}));
    std::string names;
    for (const auto& command : bot_commands) names += " /" + std::string(command.first);
    out << "Bot commands set:" << names << '\n';
    return {};
  }
  if (std::holds_alternative<WebhookInfo>(args.command)) {
    print_info(TRY(call(telegram, "getWebhookInfo", {})), telegram.key, out);
    return {};
  }
  TRY(call(telegram, "deleteWebhook", {}));
  out << "Webhook deleted\n";
  return {};
}

}  // namespace tolvane::command
