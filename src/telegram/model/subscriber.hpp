// The subscriber registry: Telegram users who registered with the bot, in table `subscriber`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "date/date.hpp"

namespace tolvane::db {
class Executor;
}

namespace tolvane::telegram::model {

// One registered user. `id` is also the chat to send to; `first_registered` lives only in the
// table (written once by create).
struct Subscriber {
  std::int64_t id = 0;
  std::string first_name;
  std::string last_name;
  std::optional<std::string> username;  // without "@"; stored as NULL when there is none
  date::Date last_registered;
  bool active = false;

  bool operator==(const Subscriber&) const = default;

  // Every operation runs single statements on `exec`: the pool, or a transaction that a caller
  // holds. Failures carry the database's message under the code and context named here.

  // No flag: all rows; true: the active ones; false: the inactive ones; in database order.
  // Fails with telegram::Subscriber::get / "Get all subscribers from database".
  static Result<std::vector<Subscriber>> get_all(db::Executor& exec,
                                                 std::optional<bool> active = std::nullopt);
  // The row with `id`; no such row is a failure too.
  // Fails with telegram::Subscriber::get / "Get subscriber {id} from database".
  static Result<Subscriber> get(db::Executor& exec, std::int64_t id);
  // The row with `id`, or none. Fails with telegram::Subscriber::get / "Get subscriber {id}
  // from database".
  static Result<std::optional<Subscriber>> find(db::Executor& exec, std::int64_t id);
  // The row with `id`, and whether another row holds `username` (none: nobody), in one
  // look. Fails like find.
  struct Registration;
  static Result<Registration> find_for(db::Executor& exec, std::int64_t id,
                                       const std::optional<std::string>& username);
  // Whether a row has `id`; a failed query counts as no row.
  static bool exists(db::Executor& exec, std::int64_t id);
  // Inserts the record, with `last_registered` as both registration days.
  // Fails with telegram::Subscriber::create / "Save subscriber {first} {last} (@{user}) to
  // database".
  static Result<void> create(db::Executor& exec, const Subscriber& subscriber);
  // Overwrites names, user name, `last_registered` and `active` of the row with the record's id;
  // no such row changes nothing. Fails with telegram::Subscriber::update / "Save subscriber ...".
  static Result<void> update(db::Executor& exec, const Subscriber& subscriber);
  // update when the id exists, else create (two separate statements).
  static Result<void> save(db::Executor& exec, const Subscriber& subscriber);
  // Telegram gives a user name to one account at a time: clears it from every row but the
  // record's own, so the record can be saved with it. Nothing without a user name. Fails with
  // telegram::Subscriber::update / "Save subscriber ...".
  static Result<void> release_username(db::Executor& exec, const Subscriber& subscriber);
  // Sets `active` to false in the record, then writes the whole record back with update.
  static Result<void> unsubscribe(db::Executor& exec, Subscriber& subscriber);
};

struct Subscriber::Registration {
  std::optional<Subscriber> own;
  bool username_held = false;
};

}  // namespace tolvane::telegram::model
