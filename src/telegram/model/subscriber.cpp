// Subscriber registry statements; dates are stored as "%Y-%m-%d", `active` as 0 or 1.
#include "telegram/model/subscriber.hpp"

#include <fmt/format.h>

#include <utility>

#include "db/db.hpp"

namespace tolvane::telegram::model {
namespace {

// Column order matches the indices read_row reads, 0 to 5; `first_registered` is never selected,
// so a read record cannot carry it.
constexpr std::string_view select_all =
    "SELECT `id` , `first_name` , `last_name` , `username` , `last_registered` , `active` "
    "FROM `subscriber` WHERE 1 = $1 OR `active` = $2";
constexpr std::string_view select_one =
    "SELECT `id` , `first_name` , `last_name` , `username` , `last_registered` , `active` "
    "FROM `subscriber` WHERE `id` = $1";
// Under SQL comparison a NULL $2 equals nothing, so a subscriber without a user name gets back at
// most their own row.
constexpr std::string_view select_for =
    "SELECT `id` , `first_name` , `last_name` , `username` , `last_registered` , `active` "
    "FROM `subscriber` WHERE `id` = $1 OR `username` = $2";
constexpr std::string_view select_id = "SELECT `id` FROM `subscriber` WHERE `id` = $1";
constexpr std::string_view insert =
    "INSERT INTO `subscriber` ( `id` , `first_name` , `last_name` , `username` , "
    "`first_registered` , `last_registered` , `active` ) VALUES ($1, $2, $3, $4, $5, $6, $7)";
// $1 is the id, in the same argument order update passes; `first_registered` is left untouched.
constexpr std::string_view update_row =
    "UPDATE `subscriber` SET `first_name` = $2 , `last_name` = $3 , `username` = $4 , "
    "`last_registered` = $5 , `active` = $6 WHERE `id` = $1";
constexpr std::string_view release_row =
    "UPDATE `subscriber` SET `username` = NULL WHERE `username` = $2 AND `id` <> $1";

// Throws DecodeError for a stored date that does not parse, rather than returning a Result; each
// query below hands it to the executor as the row decoder.
Subscriber read_row(const db::Row& row) {
  auto registered = row.text(4);
  auto day = date::parse_date(registered);
  if (!day)
    throw core::DecodeError("invalid date \"" + registered + "\" in column last_registered");
  return Subscriber{row.integer(0), row.text(1),   row.text(2), row.optional(3, &db::Row::text),
                    *day,           row.boolean(5)};
}

// Without a user name the blank is dropped along with an empty last name: first "A", last "" gives
// "Save subscriber A to database".
std::string save_context(const Subscriber& s) {
  if (!s.username) {
    return fmt::format("Save subscriber {}{}{} to database", s.first_name,
                       s.last_name.empty() ? "" : " ", s.last_name);
  }
  return fmt::format("Save subscriber {} {} (@{}) to database", s.first_name, s.last_name,
                     *s.username);
}

// Each helper keeps the database's message under its own code and wraps it with the context line
// that the header promises.
Diagnostic get_all_failed(const Diagnostic& cause) {
  return Diagnostic::make("telegram::Subscriber::get", cause.message)
      .wrap("Get all subscribers from database");
}

Diagnostic get_failed(std::int64_t id, const Diagnostic& cause) {
  return Diagnostic::make("telegram::Subscriber::get", cause.message)
      .wrap(fmt::format("Get subscriber {} from database", id));
}

Diagnostic create_failed(const Subscriber& s, const Diagnostic& cause) {
  return Diagnostic::make("telegram::Subscriber::create", cause.message).wrap(save_context(s));
}

Diagnostic update_failed(const Subscriber& s, const Diagnostic& cause) {
  return Diagnostic::make("telegram::Subscriber::update", cause.message).wrap(save_context(s));
}

}  // namespace

// Traced through the arguments: no flag gives {1, false} and matches every row; true gives {0,
// true}; false gives {0, false}, so only inactive rows.
Result<std::vector<Subscriber>> Subscriber::get_all(db::Executor& exec,
                                                    std::optional<bool> active) {
  // $1 = 1 lists every row; otherwise only rows whose flag equals $2.
  auto rows = exec.all(select_all, {active ? 0 : 1, active.value_or(false)}, read_row);
  if (!rows) return get_all_failed(rows.error());
  return std::move(*rows);
}

Result<Subscriber> Subscriber::get(db::Executor& exec, std::int64_t id) {
  auto row = exec.one(select_one, {id}, read_row);
  if (!row) return get_failed(id, row.error());
  return std::move(*row);
}

Result<std::optional<Subscriber>> Subscriber::find(db::Executor& exec, std::int64_t id) {
  // first yields an empty optional when no row matches, where get's one reports a failure.
  auto row = exec.first(select_one, {id}, read_row);
  if (!row) return get_failed(id, row.error());
  return std::move(*row);
}

Result<Subscriber::Registration> Subscriber::find_for(db::Executor& exec, std::int64_t id,
                                                      const std::optional<std::string>& username) {
  // Starts with no own row and no holder; a query error returns before this value is used.
  Registration found;
  auto read = exec.for_each(select_for, {id, username}, [&](const db::Row& row) {
    auto subscriber = read_row(row);
    // Any row whose id differs from `id` can only have matched on the user name, so it marks the
    // name as held.
    if (subscriber.id == id)
      found.own = std::move(subscriber);
    else
      found.username_held = true;
  });
  if (!read) return get_failed(id, read.error());
  return found;
}

bool Subscriber::exists(db::Executor& exec, std::int64_t id) {
  auto row = exec.first(select_id, {id}, [](const db::Row& r) { return r.integer(0); });
  // A failed lookup reads as "no row": save then tries the insert, which reports any real fault.
  return row && row->has_value();
}

Result<void> Subscriber::create(db::Executor& exec, const Subscriber& s) {
  auto registered = date::format_date(s.last_registered);
  auto done = exec.execute(
      insert, {s.id, s.first_name, s.last_name, s.username, registered, registered, s.active});
  if (!done) return create_failed(s, done.error());
  return {};
}

Result<void> Subscriber::update(db::Executor& exec, const Subscriber& s) {
  auto registered = date::format_date(s.last_registered);
  auto done =
      exec.execute(update_row, {s.id, s.first_name, s.last_name, s.username, registered, s.active});
  if (!done) return update_failed(s, done.error());
  return {};
}

Result<void> Subscriber::save(db::Executor& exec, const Subscriber& s) {
  // Failures come back under create's or update's code; save adds no code of its own.
  if (exists(exec, s.id)) return update(exec, s);
  return create(exec, s);
}

Result<void> Subscriber::release_username(db::Executor& exec, const Subscriber& s) {
  // No user name means nothing to release, which counts as success.
  if (!s.username) return {};
  auto done = exec.execute(release_row, {s.id, *s.username});
  // Reported as an update failure, since releasing the name is a step of saving the record.
  if (!done) return update_failed(s, done.error());
  return {};
}

Result<void> Subscriber::unsubscribe(db::Executor& exec, Subscriber& s) {
  // The caller's record is changed before the write, so it reads inactive even when the update
  // fails.
  s.active = false;
  return update(exec, s);
}

}  // namespace tolvane::telegram::model
