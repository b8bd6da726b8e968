// The repeat check and remembering of bot updates, on a real SQLite file.
#include "telegram/model/handle.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <vector>

#include "db/db.hpp"
#include "support/scratch_db.hpp"

namespace tolvane::telegram::model {
namespace {

class HandleUpdate : public ::testing::Test {
 protected:
  ReplyKind handle(std::uint32_t update_id, std::optional<Command> command = std::nullopt) {
    Req update{update_id, std::nullopt};
    if (command)
      update.message = Msg{Sender{7, "Ann", "", "ann"}, "/start", {{"bot_command", 0, 6}}};
    return handle_update(update, command, telegram_, db_.pool(), errors_);
  }

  std::vector<std::int64_t> stored() {
    return *db_.pool().all("SELECT last_id FROM telegram_update ORDER BY last_id", {},
                           [](const db::Row& row) { return row.integer(0); });
  }

  test::ScratchDb db_;
  settings::TelegramSettings telegram_;
  std::ostringstream errors_;
};

TEST_F(HandleUpdate, FirstUpdateIsRememberedAndHasNoCommand) {
  EXPECT_EQ(handle(41), ReplyKind::NoCommand);
  EXPECT_EQ(stored(), std::vector<std::int64_t>{41});
  EXPECT_EQ(errors_.str(), "");
}

TEST_F(HandleUpdate, SameOrOlderIdIsRepeatedAndChangesNothing) {
  ASSERT_EQ(handle(100), ReplyKind::NoCommand);
  EXPECT_EQ(handle(100), ReplyKind::Repeated);
  EXPECT_EQ(handle(99), ReplyKind::Repeated);
  EXPECT_EQ(stored(), std::vector<std::int64_t>{100});
}

TEST_F(HandleUpdate, NewerIdReplacesTheStoredOne) {
  ASSERT_EQ(handle(100), ReplyKind::NoCommand);
  EXPECT_EQ(handle(101), ReplyKind::NoCommand);
  EXPECT_EQ(stored(), std::vector<std::int64_t>{101});
}

TEST_F(HandleUpdate, IdFarBelowTheStoredOneIsARestartedNumbering) {
  const std::uint32_t stored_id = 5'000'000;
  ASSERT_EQ(handle(stored_id), ReplyKind::NoCommand);
  EXPECT_EQ(handle(stored_id - restart_distance),
            ReplyKind::Repeated);  // exactly the distance: a repeat
  EXPECT_EQ(handle(stored_id - restart_distance - 1), ReplyKind::NoCommand);
  EXPECT_EQ(stored(), std::vector<std::int64_t>{stored_id - restart_distance - 1});
}

TEST_F(HandleUpdate, LargestUpdateIdIsKept) {
  EXPECT_EQ(handle(4'294'967'295u), ReplyKind::NoCommand);
  EXPECT_EQ(handle(4'294'967'295u), ReplyKind::Repeated);
}

TEST_F(HandleUpdate, CommandIsRememberedBeforeItIsCarriedOut) {
  const ReplyKind kind = handle(12, Command::Start);
  EXPECT_EQ(stored(), std::vector<std::int64_t>{12});
  // Until command handling is built the command fails visibly.
  EXPECT_EQ(kind, ReplyKind::Failed);
  EXPECT_EQ(errors_.str(), "command handling not built yet\n");
  EXPECT_EQ(handle(12, Command::Start), ReplyKind::Repeated);
}

}  // namespace
}  // namespace tolvane::telegram::model
