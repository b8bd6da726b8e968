// The webhook's decisions, apart from any socket: which requests are admitted, how a body
// becomes an update, and which reply each outcome gets.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "date/date.hpp"
#include "settings/settings.hpp"
#include "telegram/model/handle.hpp"
#include "telegram/model/update.hpp"

namespace tolvane::db {
class Pool;
}

namespace tolvane::httpd {

// Bodies of updates are small JSON objects; anything larger is refused with 413.
inline constexpr std::size_t max_body_size = 1 << 20;

// What the server shares read-only with every request for the life of the process; all of
// it chosen by the server's main.
struct AppState {
  settings::Settings settings;
  std::shared_ptr<db::Pool> pool;
  std::ostream& errors;               // where failed commands are reported
  std::function<date::Date()> today;  // the local date, asked once per update
  telegram::Delivery& delivery;       // how replies to users travel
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

// The checks that need only the head, in order: method (405), path (404), secret token (401,
// when `telegram.secret` is set), content type (415), declared body length (413). None when
// the body should be read.
std::optional<Reply> check_head(const Head& head, const settings::TelegramSettings& telegram);

// The reply when reading the body failed, with the reader's error text.
Reply body_read_failed(std::string_view error);
// The reply when the body grows beyond max_body_size.
Reply body_too_large();

// An admitted update and its command, ready for handle_update.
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

// The HTTP form of handle_update's answer.
Reply reply_for(telegram::model::ReplyKind kind);

// Whether the request is the health check, GET /healthz, looked at before every other check.
bool is_health_check(const Head& head);

// The health check's answer: 200 "ok" when the database answers a trivial read, else 503.
// Blocks while the database is asked.
Reply health(db::Pool& pool);

// The log line of a carried-out command: which command and the user's id, never the text.
// None when no command was carried out.
std::optional<std::string> command_log_line(const Admitted& admitted,
                                            telegram::model::ReplyKind kind);

// The log line of a refused request (401, 413); none for other replies. Holds neither
// header values nor body.
std::optional<std::string> refusal_log_line(const Reply& reply);

}  // namespace tolvane::httpd
