// The webhook's request checks and replies, independent of the protocol that carried them.
#include "httpd/handler.hpp"

#include <array>
#include <charconv>
#include <utility>

#include "core/text.hpp"
#include "db/db.hpp"

namespace tolvane::httpd {

namespace {

constexpr std::string_view text_plain = "text/plain; charset=utf-8";
constexpr std::string_view method_not_allowed = "HTTP method not allowed";
constexpr std::string_view unsupported_media_type = "The request's content-type is not supported";
constexpr std::string_view read_error_prefix = "Request body read error: ";
constexpr std::string_view deserialize_error_prefix = "Request body deserialize error: ";
constexpr std::string_view unauthorized = "The request's secret token is missing or wrong";
constexpr std::string_view too_large = "Request body is larger than 1 MiB";
constexpr std::string_view busy_text = "Too many updates are waiting; retry later";
constexpr std::string_view secret_header = "X-Telegram-Bot-Api-Secret-Token";
constexpr std::string_view health_path = "/healthz";
constexpr std::string_view healthy = "ok";
constexpr std::string_view unhealthy = "The database does not answer";

Reply text_reply(unsigned status, std::string_view body) {
  return Reply{status, std::string(text_plain), std::string(body)};
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The path of an origin-form ("/a?b") or absolute-form ("http://h/a?b") target; the query is
// never read.
std::string_view target_path(std::string_view target) {
  target = target.substr(0, target.find('?'));
  if (!target.empty() && target.front() != '/') {
    if (const auto scheme_end = target.find("://"); scheme_end != std::string_view::npos) {
      const auto path_start = target.find('/', scheme_end + 3);
      return path_start == std::string_view::npos ? std::string_view() : target.substr(path_start);
    }
  }
  return target;
}

bool is_json(std::string_view content_type) {
  return core::iequals(trim(content_type.substr(0, content_type.find(';'))), "application/json");
}

// Compares in time independent of where the texts differ, so the token cannot be guessed
// byte by byte.
// (A loop of our own rather than libcrypto's: loading libcrypto costs the server 1.4 MB.)
bool secret_matches(std::string_view given, std::string_view secret) {
  if (given.size() != secret.size()) return false;
  volatile unsigned char differences = 0;  // volatile: the loop may not stop at a difference
  for (std::size_t i = 0; i < given.size(); ++i)
    differences = differences | static_cast<unsigned char>(given[i] ^ secret[i]);
  return differences == 0;
}

std::optional<std::uint64_t> declared_length(const Head& head) {
  const auto field = head.header("Content-Length");
  if (!field) return std::nullopt;
  const std::string_view digits = trim(*field);
  std::uint64_t length = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return length;
}

}  // namespace

std::optional<std::string_view> Head::header(std::string_view name) const {
  for (const auto& [field, value] : headers)
    if (core::iequals(field, name)) return std::string_view(value);
  return std::nullopt;
}

std::optional<Reply> check_head(const Head& head, const settings::TelegramSettings& telegram) {
  if (head.method != "POST") return text_reply(405, method_not_allowed);
  if (const auto path = target_path(head.target); !path.empty() && path != "/")
    return Reply{404, std::nullopt, ""};
  if (!telegram.secret.empty()) {
    const auto given = head.header(secret_header);
    if (!given || !secret_matches(*given, telegram.secret)) return text_reply(401, unauthorized);
  }
  if (const auto type = head.header("Content-Type"); type && !is_json(*type))
    return text_reply(415, unsupported_media_type);
  if (const auto length = declared_length(head); length && *length > max_body_size)
    return body_too_large();
  return std::nullopt;
}

Reply body_read_failed(std::string_view error) {
  return text_reply(400, std::string(read_error_prefix) + std::string(error));
}

Reply body_too_large() {
  return text_reply(413, too_large);
}

std::variant<Reply, Admitted> admit_body(std::string_view body) {
  auto update = telegram::model::decode_update(body);
  if (!update)
    return text_reply(400, std::string(deserialize_error_prefix) + update.error().message);
  auto command = telegram::model::derive_command(*update);
  return Admitted{std::move(*update), command};
}

Reply busy() {
  return text_reply(503, busy_text);
}

Reply reply_for(telegram::model::ReplyKind kind) {
  using telegram::model::ReplyKind;
  switch (kind) {
    case ReplyKind::Repeated:
    case ReplyKind::NoCommand:
      return Reply{200, std::nullopt, ""};
    case ReplyKind::Handled:
      return text_reply(200, "");
    case ReplyKind::Failed:
      return text_reply(500, "");
  }
  return text_reply(500, "");
}

bool is_health_check(const Head& head) {
  return head.method == "GET" && target_path(head.target) == health_path;
}

Reply health(db::Pool& pool) {
  // Reads the schema, so the file itself is asked, not only the library.
  auto answer = pool.first("SELECT 1 FROM sqlite_schema LIMIT 1", {},
                           [](const db::Row& row) { return row.integer(0); });
  if (!answer) return text_reply(503, unhealthy);
  return text_reply(200, healthy);
}

std::optional<std::string> command_log_line(const Admitted& admitted,
                                            telegram::model::ReplyKind kind) {
  using telegram::model::Command;
  if (kind != telegram::model::ReplyKind::Handled || !admitted.command || !admitted.update.message)
    return std::nullopt;
  static constexpr std::array<std::pair<Command, std::string_view>, 5> names{{
      {Command::Start, "/start"},
      {Command::Subscribe, "/subscribe"},
      {Command::Unsubscribe, "/unsubscribe"},
      {Command::BetaValues, "/beta"},
      {Command::Help, "/help"},
  }};
  std::string_view name = "a command";
  for (const auto& [command, text] : names)
    if (command == *admitted.command) name = text;
  return "Carried out " + std::string(name) + " for user " +
         std::to_string(admitted.update.message->from.id);
}

std::optional<std::string> refusal_log_line(const Reply& reply) {
  if (reply.status == 401) return "Refused a request: 401, secret token missing or wrong";
  if (reply.status == 413) return "Refused a request: 413, body larger than 1 MiB";
  return std::nullopt;
}

}  // namespace tolvane::httpd
