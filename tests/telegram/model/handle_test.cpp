// The repeat check and remembering of bot updates, on a real SQLite file.
#include "telegram/model/handle.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <vector>

#include "date/date.hpp"
#include "db/db.hpp"
#include "kit/bot_api.hpp"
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

class Commands : public ::testing::Test {
 protected:
  Commands() {
    telegram_.key = "123:tok";
    telegram_.adminid = 555;
    telegram_.api = bot_.base();
  }

  ReplyKind send(const Sender& from, std::string text, std::uint64_t length) {
    Req update{++next_id_, Msg{from, std::move(text), {{"bot_command", 0, length}}}};
    return handle_update(update, derive_command(update), telegram_, db_.pool(), errors_);
  }

  std::string row(std::int64_t id) {
    auto r = db_.pool().first(
        "SELECT first_name || '|' || last_name || '|' || username || '|' || first_registered || '|' "
        "|| last_registered || '|' || active FROM subscriber WHERE id = $1",
        {id}, [](const db::Row& result) { return result.text(0); });
    return r && *r ? **r : "";
  }

  test::BotApi bot_;
  test::ScratchDb db_;
  settings::TelegramSettings telegram_;
  std::ostringstream errors_;
  std::uint32_t next_id_ = 0;
  const std::string today_ = date::format_date(date::today());
  const Sender ann_{9'000'000'001, "Ann_Marie", "", "ann.m"};
};

TEST_F(Commands, SubscribeSavesWelcomesAndTellsTheAdministrator) {
  EXPECT_EQ(send(ann_, "/subscribe", 10), ReplyKind::Handled);
  EXPECT_EQ(row(ann_.id), "Ann_Marie||ann.m|" + today_ + "|" + today_ + "|1");
  auto calls = bot_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].path, "/bot123:tok/sendMessage");
  EXPECT_EQ(calls[0].parts,
            (std::vector<test::RecordedPart>{{"chat_id", "9000000001", "", ""},
                                             {"text", "Welcome to Tolvane Service\\.", "", ""},
                                             {"parse_mode", "MarkdownV2", "", ""}}));
  EXPECT_EQ(calls[1].part("chat_id"), "555");
  EXPECT_EQ(calls[1].part("text"), "User Ann\\_Marie  \\(\\@ann\\.m\\) subscribed to the service\\.");
  EXPECT_EQ(errors_.str(), "");
}

TEST_F(Commands, SubscribingAgainKeepsTheFirstRegistration) {
  ASSERT_TRUE(db_.pool().execute(
      "INSERT INTO subscriber VALUES (9000000001, 'Old', 'Name', 'old', '2025-01-02', '2025-01-02', 0)"));
  EXPECT_EQ(send(ann_, "/start", 6), ReplyKind::Handled);
  EXPECT_EQ(row(ann_.id), "Ann_Marie||ann.m|2025-01-02|" + today_ + "|1");
}

TEST_F(Commands, FailedSendsStillAnswerHandled) {
  bot_.answer_others({400, R"({"ok":false,"description":"Bad Request: chat not found"})"});
  EXPECT_EQ(send(ann_, "/start", 6), ReplyKind::Handled);
  EXPECT_EQ(bot_.calls().size(), 2u);
  EXPECT_EQ(row(ann_.id).back(), '1');
}

TEST_F(Commands, TakenUserNameFailsWithTheShortForm) {
  ASSERT_TRUE(db_.pool().execute(
      "INSERT INTO subscriber VALUES (1, 'Bob', 'B', 'ann.m', '2025-01-02', '2025-01-02', 1)"));
  EXPECT_EQ(send(ann_, "/subscribe", 10), ReplyKind::Failed);
  EXPECT_EQ(errors_.str(), "Save subscriber Ann_Marie  (@ann.m) to database\n");
  EXPECT_TRUE(bot_.calls().empty());
}

TEST_F(Commands, UnsubscribeMarksInactiveAndSendsTheNotice) {
  ASSERT_EQ(send(ann_, "/start", 6), ReplyKind::Handled);
  EXPECT_EQ(send(ann_, "/unsubscribe", 12), ReplyKind::Handled);
  EXPECT_EQ(row(ann_.id).back(), '0');
  auto calls = bot_.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].part("text"),
            "You have been unsubscribed from this service, and will not receive further market "
            "information updates\\.\n\n_You may /subscribe again in the future to continue using this "
            "service\\._");
}

TEST_F(Commands, UnsubscribeOfAStrangerSendsNothing) {
  EXPECT_EQ(send(ann_, "/unsubscribe", 12), ReplyKind::Handled);
  EXPECT_TRUE(bot_.calls().empty());
  EXPECT_EQ(errors_.str(), "");
}

TEST_F(Commands, BetaSendsTheCsvToSubscribersOnly) {
  EXPECT_EQ(send(ann_, "/beta", 5), ReplyKind::Failed);
  EXPECT_EQ(errors_.str(), "Get subscriber 9000000001 from database\n");

  ASSERT_TRUE(db_.pool().execute(
      "INSERT INTO subscriber VALUES (9000000001, 'Ann', '', 'ann', '2025-01-02', '2025-01-02', 0)"));
  ASSERT_TRUE(db_.pool().execute("INSERT INTO stock_beta VALUES ('ZZZ', 1, 0.85), ('AAA', 0.5, 2)"));
  EXPECT_EQ(send(ann_, "/beta", 5), ReplyKind::Handled);
  auto calls = bot_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, "/bot123:tok/sendMediaGroup");
  ASSERT_EQ(calls[0].parts.size(), 4u);
  EXPECT_EQ(
      calls[0].parts[2],
      (test::RecordedPart{
          "file1", "\"Symbol\",\"ASPI Beta\",\"S&P SL20 Beta\"\n\"AAA\",0.5,2\n\"ZZZ\",1,0.85",
          "beta-values.csv", "text/csv"}));
  EXPECT_NE(calls[0].part("media")->find("\"caption\": \"Beta values of each stock as of today\\\\.\""),
            std::string::npos);
}

}  // namespace
}  // namespace tolvane::telegram::model
