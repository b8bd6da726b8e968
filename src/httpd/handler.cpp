// The webhook's request checks and replies, independent of the protocol that carried them.
#include "httpd/handler.hpp"

#include <array>
#include <charconv>
#include <utility>

#include <sys/statvfs.h>
#include <unistd.h>

#include "core/text.hpp"
#include "db/db.hpp"
#include "json/writer.hpp"

namespace tolvane::httpd {

namespace {

constexpr std::string_view text_plain = "text/plain; charset=utf-8";
constexpr std::string_view json_type = "application/json";
constexpr std::string_view method_not_allowed = "HTTP method not allowed";
constexpr std::string_view unsupported_media_type = "The request's content-type is not supported";
constexpr std::string_view read_error_prefix = "Request body read error: ";
constexpr std::string_view deserialize_error_prefix = "Request body deserialize error: ";
constexpr std::string_view unauthorized = "The request's secret token is missing or wrong";
constexpr std::string_view too_large = "Request body is larger than 1 MiB";
constexpr std::string_view folded_text = "A header field is folded over two lines";
constexpr std::string_view busy_text = "Too many updates are waiting; retry later";
constexpr std::string_view secret_header = "X-Telegram-Bot-Api-Secret-Token";
constexpr std::string_view health_path = "/healthz";
constexpr std::string_view healthy = "ok";
constexpr std::string_view unhealthy = "The database does not answer";
constexpr std::string_view not_writable = "The database cannot be written";
constexpr std::string_view disk_full = "The database's disk is full";
// Below this much free space a commit is about to fail.
constexpr unsigned long long least_free_bytes = 1 << 20;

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

// sendMessage with its fields, as a JSON object: the text exactly as it would go in a form
// field (MarkdownV2, one backslash per escape), JSON-escaped by the writer.
Reply method_reply(const telegram::model::Outgoing& answer) {
  std::string body = R"({"method":"sendMessage","chat_id":)" + std::to_string(answer.chat_id) +
                     R"(,"parse_mode":"MarkdownV2","text":)";
  json::write_string(body, answer.text);
  body += "}";
  return Reply{200, std::string(json_type), std::move(body)};
}

}  // namespace

std::optional<std::string_view> Head::header(std::string_view name) const {
  for (const auto& [field, value] : headers)
    if (core::iequals(field, name)) return std::string_view(value);
  return std::nullopt;
}

HeadVerdict judge_head(const Head& head, const settings::TelegramSettings& telegram) {
  if (head.method == "GET" && target_path(head.target) == health_path) return HealthCheck{};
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
  return ReadBody{};
}

bool has_folded_field(std::string_view head) {
  head = head.substr(0, head.find("\r\n\r\n"));
  for (std::size_t at = head.find("\r\n"); at != std::string_view::npos;
       at = head.find("\r\n", at + 2)) {
    if (at + 2 < head.size() && (head[at + 2] == ' ' || head[at + 2] == '\t')) return true;
  }
  return false;
}

Reply folded_field() {
  return text_reply(400, folded_text);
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

Reply reply_for(Outcome outcome, const std::optional<telegram::model::Outgoing>& answer) {
  switch (outcome) {
    case Outcome::Repeated:
    case Outcome::NoCommand:
      return Reply{200, std::nullopt, ""};
    case Outcome::Handled:
      if (answer) return method_reply(*answer);
      return text_reply(200, "");
    case Outcome::Busy:
      return busy();
    case Outcome::Failed:
    case Outcome::Dropped:
      break;
  }
  return text_reply(500, "");
}

Reply health(db::Pool& pool, bool writer_failing) {
  // Reads the schema, so the file itself is asked, not only the library.
  auto answer = pool.first("SELECT 1 FROM sqlite_schema LIMIT 1", {},
                           [](const db::Row& row) { return row.integer(0); });
  if (!answer) return text_reply(503, unhealthy);
  if (writer_failing) return text_reply(503, not_writable);
  if (::access(pool.path().c_str(), W_OK) != 0) return text_reply(503, not_writable);
  // A file system that cannot be asked is no reason to call the database unwritable.
  struct statvfs disk {};
  if (::statvfs(pool.path().c_str(), &disk) != 0) return text_reply(200, healthy);
  if ((disk.f_flag & ST_RDONLY) != 0) return text_reply(503, not_writable);
  if (static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize < least_free_bytes)
    return text_reply(503, disk_full);
  return text_reply(200, healthy);
}

std::optional<LogLine> reply_log_line(const Reply& reply) {
  const auto refused = [](std::string text) {
    return LogLine{"Refused a request: " + std::move(text), Priority::Warning};
  };
  switch (reply.status) {
    case 400:
      // The reader's or decoder's own words: a position, never a value of the body.
      return refused("400, " +
                     (reply.body.empty() ? std::string("malformed HTTP request") : reply.body));
    case 401:
      return refused("401, secret token missing or wrong");
    case 413:
      return refused("413, body larger than 1 MiB");
    case 415:
      return refused("415, content type is not JSON");
    case 500:
      return LogLine{"Answered 500: the update was not stored; Telegram will deliver it again",
                     Priority::Error};
    case 503:
      return LogLine{"Answered 503: " + reply.body, Priority::Warning};
    default:
      return std::nullopt;
  }
}

}  // namespace tolvane::httpd
