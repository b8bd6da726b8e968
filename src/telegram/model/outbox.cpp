// The statements of the outbox.
#include "telegram/model/outbox.hpp"

#include <fmt/format.h>

#include <array>

#include "db/db.hpp"

namespace tolvane::telegram::model {

namespace {

// Each Method converts to and from its Bot API name by its position in this table: Message is 0 →
// "sendMessage", MediaGroup 1, Photo 2. The order must match the enum's declaration, or rows are
// stored and read back as the wrong method.
constexpr std::array<std::string_view, 3> method_names{"sendMessage", "sendMediaGroup",
                                                       "sendPhoto"};

std::string_view name_of(Method method) {
  // `.at` throws std::out_of_range for a value outside the three enumerators rather than reading
  // past the table.
  return method_names.at(static_cast<std::size_t>(method));
}

// The inverse of name_of, used when rows are read back. The match is exact and case-sensitive, and
// the search is linear over the three names.
Method method_named(std::string_view name) {
  for (std::size_t i = 0; i < method_names.size(); ++i)
    if (method_names[i] == name) return static_cast<Method>(i);
  return Method::Message;  // the table's CHECK allows no other name
}

// Only `created_at` is given the time here; `id`, `attempts` and `next_try_at` are not bound and
// are left to the table.
constexpr std::string_view add_sql =
    "INSERT INTO `outbox` ( `chat_id` , `what` , `method` , `text` , `file_name` , `file` , "
    "`created_at` ) VALUES ($1, $2, $3, $4, $5, $6, $7)";
// A chat's first message: walked in the order of ids, each checked by the (chat_id, id) index
// for an earlier one of its chat, so a look costs the rows it passes, not the whole outbox
// (a long scan holds the lock that the writer's commit waits for).
#define FIRST_OF_ITS_CHAT                                                           \
  "NOT EXISTS ( SELECT 1 FROM `outbox` AS `earlier` WHERE `earlier`.`chat_id` = " \
  "`outbox`.`chat_id` AND `earlier`.`id` < `outbox`.`id` ) "
// $1 is now and $2 the limit. A row is returned only while it is the lowest id of its chat, so a
// postponed first message also holds back its chat's later ones. For example, chat 7 with id 3
// (next try at 100) and id 5 (next try at 0) returns nothing at now = 50.
constexpr std::string_view due_sql =
    "SELECT `id` , `chat_id` , `what` , `method` , `text` , `file_name` , `file` , "
    "`created_at` , `attempts` FROM `outbox` WHERE `next_try_at` <= $1 AND " FIRST_OF_ITS_CHAT
    "ORDER BY `id` LIMIT $2";
// The MIN is taken over first messages only, since due_sql can return no other. An empty outbox
// gives NULL.
constexpr std::string_view next_due_sql =
    "SELECT MIN(`next_try_at`) FROM `outbox` WHERE " FIRST_OF_ITS_CHAT;
#undef FIRST_OF_ITS_CHAT
constexpr std::string_view remove_sql = "DELETE FROM `outbox` WHERE `id` = $1";
// Binding order is $1 id, $2 attempts, $3 next_try_at, matching postpone_message.
constexpr std::string_view postpone_sql =
    "UPDATE `outbox` SET `attempts` = $2, `next_try_at` = $3 WHERE `id` = $1";

// Only the cause's message is kept, under the new code, with `context` as the wrapping sentence.
Diagnostic failed(std::string_view code, std::string_view context, const Diagnostic& cause) {
  return Diagnostic::make(code, cause.message).wrap(context);
}

}  // namespace

Result<void> queue_message(db::Executor& exec, const Outgoing& message, Seconds now) {
  // For Method::Message both file columns are stored as NULL, whatever the struct's file fields
  // hold. Read back, they come out as empty strings.
  const bool has_file = message.method != Method::Message;
  auto added = exec.execute(
      add_sql, {message.chat_id, message.what, name_of(message.method), message.text,
                has_file ? db::Param(message.file_name) : db::Param(nullptr),
                has_file ? db::Param(db::Blob{message.file}) : db::Param(nullptr), now});
  if (!added)
    return failed("telegram::Outbox::add",
                  fmt::format("Queue the {} to chat {} in database", message.what, message.chat_id),
                  added.error());
  return {};
}

Result<std::vector<Queued>> due_messages(db::Executor& exec, Seconds now, std::size_t limit) {
  // `limit` becomes $2, bound as a 64-bit integer.
  auto rows = exec.all(due_sql, {now, static_cast<std::int64_t>(limit)}, [](const db::Row& row) {
    Queued queued;
    queued.id = row.integer(0);
    queued.message.chat_id = row.integer(1);
    queued.message.what = row.text(2);
    queued.message.method = method_named(row.text(3));
    queued.message.text = row.text(4);
    // A NULL column leaves the default empty string.
    if (!row.is_null(5)) queued.message.file_name = row.text(5);
    if (!row.is_null(6)) queued.message.file = row.blob(6);
    queued.created_at = row.integer(7);
    queued.attempts = static_cast<int>(row.integer(8));
    return queued;
  });
  if (!rows)
    return failed("telegram::Outbox::get", "Get waiting messages from database", rows.error());
  return std::move(*rows);
}

Result<std::optional<Seconds>> next_due(db::Executor& exec) {
  auto earliest = exec.one(next_due_sql, {},
                           [](const db::Row& row) { return row.optional(0, &db::Row::integer); });
  if (!earliest)
    return failed("telegram::Outbox::get", "Get waiting messages from database", earliest.error());
  return *earliest;
}

Result<void> remove_message(db::Executor& exec, std::int64_t id) {
  // An id with no row deletes nothing, and the call still succeeds.
  auto removed = exec.execute(remove_sql, {id});
  if (!removed)
    return failed("telegram::Outbox::remove", fmt::format("Remove message {} from database", id),
                  removed.error());
  return {};
}

Result<void> postpone_message(db::Executor& exec, std::int64_t id, int attempts,
                              Seconds next_try_at) {
  auto changed = exec.execute(postpone_sql, {id, attempts, next_try_at});
  if (!changed)
    return failed("telegram::Outbox::postpone", fmt::format("Postpone message {} in database", id),
                  changed.error());
  return {};
}

}  // namespace tolvane::telegram::model
