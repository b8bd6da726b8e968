// The four registration calls: form posts through the Delivery, replies judged by "ok", every
// text that comes back masked before anyone sees it.
#include "telegram/webhook.hpp"

#include <utility>

#include "http/client.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "telegram/bot_api.hpp"
#include "telegram/delivery.hpp"

namespace tolvane::telegram {
namespace {

constexpr std::string_view call_failed_context = "Telegram API call failed.";

// The updates the bot handles; Telegram holds back the others.
constexpr std::string_view allowed_updates = R"(["message","my_chat_member"])";

Diagnostic call_failed(const Bot& bot, std::string_view method, std::string_view cause) {
  return Diagnostic::make(webhook_failed_code, mask(std::string(method) + ": " + std::string(cause),
                                                    bot.token, bot.secret))
      .wrap(call_failed_context);
}

// Calls `method` and returns its "result" when Telegram says ok; its description otherwise.
Result<json::Value> call(const Bot& bot, std::string_view method, http::Form form,
                         Delivery& delivery) {
  auto reply = delivery.post(method_address(bot.api, bot.token, method), std::move(form));
  if (!reply) return call_failed(bot, method, reply.error().message);
  auto document = json::parse(reply->body);
  const json::Value* ok = document ? document->find("ok") : nullptr;
  if (!ok || ok->kind() != json::Value::Kind::Bool || !ok->boolean() || reply->status != 200) {
    const json::Value* description = document ? document->find("description") : nullptr;
    const std::string cause =
        description && description->kind() == json::Value::Kind::String
            ? description->text()
            : "HTTP status " + std::to_string(reply->status) + ", " + reply->body;
    return call_failed(bot, method, cause);
  }
  const json::Value* result = document->find("result");
  return result ? *result : json::Value{};
}

const json::Value* member(const json::Value& object, std::string_view key, json::Value::Kind kind) {
  if (object.kind() != json::Value::Kind::Object) return nullptr;
  const json::Value* value = object.find(key);
  return value && value->kind() == kind ? value : nullptr;
}

std::optional<std::string> text_of(const json::Value* value) {
  if (!value) return std::nullopt;
  return value->text();
}

std::string commands_json(std::span<const MenuCommand> commands) {
  std::string out = "[";
  for (const MenuCommand& command : commands) {
    if (out.size() > 1) out += ',';
    out += R"({"command":)";
    json::write_string(out, command.name);
    out += R"(,"description":)";
    json::write_string(out, command.description);
    out += '}';
  }
  return out + "]";
}

}  // namespace

Result<void> set_webhook(const Bot& bot, std::string_view url, PendingUpdates pending,
                         Delivery& delivery) {
  http::Form form{{"url", std::string(url)},
                  {"secret_token", bot.secret},
                  {"allowed_updates", std::string(allowed_updates)}};
  if (pending == PendingUpdates::Drop) form.emplace_back("drop_pending_updates", "true");
  TRY(call(bot, "setWebhook", std::move(form), delivery));
  return {};
}

Result<void> set_my_commands(const Bot& bot, std::span<const MenuCommand> commands,
                             Delivery& delivery) {
  TRY(call(bot, "setMyCommands", {{"commands", commands_json(commands)}}, delivery));
  return {};
}

Result<WebhookInfo> get_webhook_info(const Bot& bot, Delivery& delivery) {
  using Kind = json::Value::Kind;
  const json::Value info = TRY(call(bot, "getWebhookInfo", {}, delivery));
  WebhookInfo out;
  if (const json::Value* url = member(info, "url", Kind::String)) out.url = url->text();
  out.pending_update_count = text_of(member(info, "pending_update_count", Kind::Number));
  out.last_error_message = text_of(member(info, "last_error_message", Kind::String));
  out.last_error_date = text_of(member(info, "last_error_date", Kind::Number));
  out.max_connections = text_of(member(info, "max_connections", Kind::Number));
  if (const json::Value* updates = member(info, "allowed_updates", Kind::Array)) {
    out.allowed_updates.emplace();
    for (const json::Value& kind : updates->items())
      if (kind.kind() == Kind::String) out.allowed_updates->push_back(kind.text());
  }
  return out;
}

Result<void> delete_webhook(const Bot& bot, Delivery& delivery) {
  TRY(call(bot, "deleteWebhook", {}, delivery));
  return {};
}

}  // namespace tolvane::telegram
