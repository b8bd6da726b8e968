// The webhook's decisions, apart from any socket: which requests are admitted, how a body
// becomes an update, and which reply each outcome gets.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/reporter.hpp"
#include "date/date.hpp"
#include "httpd/writer.hpp"
#include "settings/settings.hpp"
#include "telegram/model/update.hpp"
#include "telegram/model/update_log.hpp"

namespace tolvane::db {
class Pool;
}

namespace tolvane::httpd {

// Bodies of updates are small JSON objects; anything larger is refused with 413.
inline constexpr std::size_t max_body_size = 1 << 20;

// What the server shares with every request for the life of the process (the reporter is
// safe to use from any thread; nothing else changes); all of it chosen by the server's main.
struct AppState {
  settings::Settings settings;
  std::shared_ptr<db::Pool> pool;
  Reporter& reporter;                             // the log: refusals, failures, commands
  std::function<date::Date()> today;              // the local date, asked once per batch
  std::function<telegram::model::Seconds()> now;  // the wall clock of the repeat check
};

// A request head as received (HTTP/1.1 field names in any case, HTTP/2 ones in lower case).
struct Head {
  std::string method;
  std::string target;  // path and query
  using Fields = std::vector<std::pair<std::string, std::string>>;
  Fields headers;

  // The first field of that name (compared without regard to case), if any.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct Reply {
  unsigned status = 200;
  std::optional<std::string> content_type;
  std::string body;

  bool operator==(const Reply&) const = default;
};

// What the head alone decides, in order: the health check (GET /healthz) before all else;
// then method (405), path (404), secret token (401, when `telegram.secret` is set), content
// type (415), declared body length (413) refuse it; else the body is to be read.
struct HealthCheck {};
struct ReadBody {};
using HeadVerdict = std::variant<HealthCheck, Reply, ReadBody>;
HeadVerdict judge_head(const Head& head, const settings::TelegramSettings& telegram);

// Whether an HTTP/1.1 head as received (up to its blank line) continues a field on the next
// line (obs-fold): RFC 9112 lets a server refuse it, and a proxy may read it otherwise.
bool has_folded_field(std::string_view head);
// The 400 reply to such a head.
Reply folded_field();

// The reply when reading the body failed, with the reader's error text.
Reply body_read_failed(std::string_view error);
// The reply when the body grows beyond max_body_size.
Reply body_too_large();

// An admitted update and its command, ready for the writer (or, for a question, an answer).
struct Admitted {
  telegram::model::Req update;
  std::optional<telegram::model::Command> command;
};

// Decodes a whole body: the update, or the 400 reply naming the decoding problem.
std::variant<Reply, Admitted> admit_body(std::string_view body);

// The reply when too many updates wait already: 503, which always goes out with a
// Retry-After field of this many seconds.
Reply busy();
inline constexpr unsigned retry_after_seconds = 1;

// The one translation of what became of an update into the webhook's reply. An answer goes in
// the reply itself, as Telegram lets a webhook call one Bot API method: a JSON body naming
// "method" with the method's fields.
Reply reply_for(Outcome outcome,
                const std::optional<telegram::model::Outgoing>& answer = std::nullopt);

// The health check's answer: 200 "ok" when the database answers a trivial read and can be
// written (the writer's last batch committed, the file and its file system are writable, and
// the disk is not full), else 503 saying which. Blocks while the database is asked.
Reply health(db::Pool& pool, bool writer_failing);

// The log line of a reply that is not a plain success (400, 401, 413, 415, 500, 503) and its
// priority; none for the others. Holds neither header values nor the body of the request.
struct LogLine {
  std::string text;
  Priority priority;
};
std::optional<LogLine> reply_log_line(const Reply& reply);

}  // namespace tolvane::httpd
