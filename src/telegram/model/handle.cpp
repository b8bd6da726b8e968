// The repeat check and remembering of bot updates, and the dispatch of their commands.
#include "telegram/model/handle.hpp"

#include <ostream>
#include <string>

#include "db/db.hpp"

namespace tolvane::telegram::model {

namespace {

constexpr std::string_view newest_update_sql =
    "SELECT `last_id` FROM `telegram_update` ORDER BY `last_id` DESC";
constexpr std::string_view forget_updates_sql = "DELETE FROM `telegram_update`";
constexpr std::string_view remember_update_sql =
    "INSERT INTO `telegram_update` ( `last_id` ) VALUES ($1)";

bool is_repeated(std::uint32_t update_id, db::Pool& pool) {
  auto newest = pool.first(newest_update_sql, {}, [](const db::Row& row) { return row.u32(0); });
  // A failed lookup counts as no stored id: better to handle an update twice than to drop it.
  if (!newest || !*newest) return false;
  const std::uint32_t stored = **newest;
  return update_id <= stored && stored - update_id <= restart_distance;
}

void remember(std::uint32_t update_id, db::Pool& pool) {
  // Failures are discarded: the command still runs, and at worst a redelivery runs it again.
  (void)pool.execute(forget_updates_sql);
  (void)pool.execute(remember_update_sql, {update_id});
}

// Carries out a bot command for the sender of `message`.
ReplyKind carry_out(Command /*command*/, const Msg& /*message*/,
                    const settings::TelegramSettings& /*telegram*/, db::Pool& /*pool*/,
                    std::ostream& errors) {
  // The subscriber registry and the Bot API client this needs are not in the library yet;
  // until they are, a command fails visibly instead of pretending to be done.
  errors << std::string("command handling not built yet\n") << std::flush;
  return ReplyKind::Failed;
}

}  // namespace

ReplyKind handle_update(const Req& update, std::optional<Command> command,
                        const settings::TelegramSettings& telegram, db::Pool& pool,
                        std::ostream& errors) {
  if (is_repeated(update.update_id, pool)) return ReplyKind::Repeated;
  remember(update.update_id, pool);
  if (!command || !update.message) return ReplyKind::NoCommand;
  return carry_out(*command, *update.message, telegram, pool, errors);
}

}  // namespace tolvane::telegram::model
