// The repeat check, remembering and the commands of bot updates, each in the transaction the
// writer gives it, on a real SQLite file; the messages a command sends are read from the outbox.
#include "telegram/model/handle.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <vector>

#include "date/date.hpp"
#include "db/db.hpp"
#include "kit/markdown_v2.hpp"
#include "support/scratch_db.hpp"
#include "telegram/model/outbox.hpp"

namespace tolvane::telegram::model {
namespace {

// The date subscriptions are registered under.
constexpr date::Date today{std::chrono::year(2026) / 3 / 9};

// Outcome's three results plus Failed, which covers a transaction that did not start, a handling
// error and a failed commit.
enum class ReplyKind { Repeated, NoCommand, Handled, Failed };

// As the writer runs one update: in a transaction committed only when handling succeeded; a
// failure's short form goes to `errors`.
// The answers that travel in the webhook's reply are appended to `answers`.
ReplyKind handle_in_transaction(db::Pool& pool, const Req& update, std::optional<Command> command,
                                const settings::TelegramSettings& telegram, Seconds now,
                                std::ostream& errors, std::vector<Outgoing>* answers = nullptr) {
  // Each update gets its own transaction, as the writer runs it.
  auto transaction = db::start_transaction(pool);
  if (!transaction) return ReplyKind::Failed;
  (void)prune_updates(*transaction, now);  // as the writer does, once a minute
  // Handling carries the settings, the fixed registration date and the current time in seconds.
  auto handled = handle_update(*transaction, update, command, Handling{telegram, today, now});
  // The transaction is left uncommitted. The tests below expect none of its writes to remain: no
  // remembered id, no subscriber row.
  if (!handled) {
    errors << handled.error().short_form() << '\n';
    return ReplyKind::Failed;
  }
  // Answers are collected only after a successful commit, so a failed commit adds none.
  if (!db::commit_transaction(std::move(*transaction))) return ReplyKind::Failed;
  if (answers && handled->answer) answers->push_back(*handled->answer);
  switch (handled->outcome) {
    case Outcome::Repeated:
      return ReplyKind::Repeated;
    case Outcome::NoCommand:
      return ReplyKind::NoCommand;
    case Outcome::Handled:
      return ReplyKind::Handled;
  }
  // Reached only for an outcome value the switch does not list.
  return ReplyKind::Failed;
}

// Every queued message, oldest first.
std::vector<Outgoing> queued(db::Pool& pool) {
  // Maps the stored method name back to Method: anything other than sendMessage or sendMediaGroup
  // becomes Photo. NULL file name and file are read as empty strings, so they compare equal to "".
  return *pool.all(
      "SELECT chat_id, what, method, text, ifnull(file_name, ''), ifnull(file, '') FROM outbox "
      "ORDER BY id",
      {}, [](const db::Row& row) {
        const std::string method = row.text(2);
        return Outgoing{row.integer(0),
                        row.text(1),
                        method == "sendMessage"      ? Method::Message
                        : method == "sendMediaGroup" ? Method::MediaGroup
                                                     : Method::Photo,
                        row.text(3),
                        row.text(4),
                        row.blob(5)};
      });
}

}  // namespace
namespace {

class HandleUpdate : public ::testing::Test {
 protected:
  // Only when a command is asked for does the update carry a message: a /start from sender 7.
  ReplyKind handle(std::uint32_t update_id, Seconds now = day_one,
                   std::optional<Command> command = std::nullopt) {
    Req update{update_id, std::nullopt};
    if (command)
      update.message =
          Msg{Sender{7, "Ann", "", "ann"}, Chat{7, "private"}, "/start", {{"bot_command", 0, 6}}};
    return handle_in_transaction(db_.pool(), update, command, telegram_, now, errors_);
  }

  // The remembered update ids, ascending.
  std::vector<std::int64_t> stored() {
    return *db_.pool().all("SELECT last_id FROM telegram_update ORDER BY last_id", {},
                           [](const db::Row& row) { return row.integer(0); });
  }

  // A fixed count of seconds; tests add offsets to it for later calls.
  static constexpr Seconds day_one = 1'765'000'000;
  test::ScratchDb db_;
  settings::TelegramSettings telegram_;
  std::ostringstream errors_;
};

// An update with no message is remembered and reported as having no command.
TEST_F(HandleUpdate, FirstUpdateIsRememberedAndHasNoCommand) {
  EXPECT_EQ(handle(41), ReplyKind::NoCommand);
  EXPECT_EQ(stored(), std::vector<std::int64_t>{41});
  EXPECT_EQ(errors_.str(), "");
}

// Telegram delivers different chats over several connections: a lower id often comes after a
// higher one, and each is handled once.
TEST_F(HandleUpdate, EveryIdIsNewOnceWhateverTheOrder) {
  // Includes 0 and 4,294,967,295, the largest uint32_t. Ids are read back as int64_t, so both
  // compare as stored.
  const std::vector<std::uint32_t> arrival{100, 98, 4'294'967'295u, 0, 99, 1'000'000, 97};
  for (const auto id : arrival) {
    SCOPED_TRACE(id);
    EXPECT_EQ(handle(id), ReplyKind::NoCommand);
  }
  for (const auto id : arrival) {
    SCOPED_TRACE(id);
    // Sixty seconds later every id is a repeat, and nothing new is stored.
    EXPECT_EQ(handle(id, day_one + 60), ReplyKind::Repeated);
  }
  EXPECT_EQ(stored(), (std::vector<std::int64_t>{0, 97, 98, 99, 100, 1'000'000, 4'294'967'295}));
  EXPECT_EQ(errors_.str(), "");
}

// The second call comes 5 seconds later, yet handled_at keeps the first time.
TEST_F(HandleUpdate, RepeatChangesNothingNotEvenTheHandledTime) {
  ASSERT_EQ(handle(100, day_one), ReplyKind::NoCommand);
  const auto before =
      db_.pool().all("SELECT last_id, handled_at FROM telegram_update", {},
                     [](const db::Row& row) { return row.text(0) + "@" + row.text(1); });
  EXPECT_EQ(handle(100, day_one + 5), ReplyKind::Repeated);
  EXPECT_EQ(*db_.pool().all("SELECT last_id, handled_at FROM telegram_update", {},
                            [](const db::Row& row) { return row.text(0) + "@" + row.text(1); }),
            *before);
  EXPECT_EQ(*before, std::vector<std::string>{"100@" + std::to_string(day_one)});
}

TEST_F(HandleUpdate, IdsHandledMoreThan48HoursAgoAreForgottenAndNewAgain) {
  ASSERT_EQ(handle(7, day_one), ReplyKind::NoCommand);
  ASSERT_EQ(handle(8, day_one + 3600), ReplyKind::NoCommand);
  // At exactly keep_handled seconds after day_one, id 7 is still stored, so this is a repeat.
  EXPECT_EQ(handle(7, day_one + keep_handled), ReplyKind::Repeated);  // exactly 48 hours: kept
  // prune_updates runs before handling in the same transaction. At one second past the limit it
  // drops 7, handled at day_one, and keeps 8, handled an hour later.
  EXPECT_EQ(handle(9, day_one + keep_handled + 1), ReplyKind::NoCommand);
  EXPECT_EQ(stored(), (std::vector<std::int64_t>{8, 9}));
  // Once pruned, 7 counts as new again and is stored anew.
  EXPECT_EQ(handle(7, day_one + keep_handled + 1), ReplyKind::NoCommand);
  EXPECT_EQ(stored(), (std::vector<std::int64_t>{7, 8, 9}));
}

// Only a stored update may be answered 200: otherwise Telegram would never deliver it again.
TEST_F(HandleUpdate, UpdateThatCannotBeStoredFailsAndRunsNoCommand) {
  // The trigger makes every insert into telegram_update fail with the given message.
  ASSERT_TRUE(
      db_.pool().execute("CREATE TRIGGER refuse BEFORE INSERT ON telegram_update "
                         "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END"));
  // Start is asked for, but the command never runs once the id cannot be remembered.
  EXPECT_EQ(handle(5, day_one, Command::Start), ReplyKind::Failed);
  // The short form names the failed step and the update id.
  EXPECT_EQ(errors_.str(), "Remember update 5 in database\n");
  // No subscriber row: the command's write did not happen or was not kept.
  EXPECT_EQ(*db_.pool().one("SELECT count(*) FROM subscriber", {},
                            [](const db::Row& row) { return row.integer(0); }),
            0);
}

class Commands : public ::testing::Test {
 protected:
  Commands() {
    // The administrator id 555 receives the notices. The key is needed for the outbox messages.
    telegram_.key = "123:tok";
    telegram_.adminid = 555;
  }

  std::vector<Outgoing> calls() { return queued(db_.pool()); }
  std::vector<Outgoing> answers_;  // the replies in the webhook's reply, in order

  // Each call takes the next update id, so no message is ever a repeat. An entity from offset 0
  // with the given length marks the command, and the command is derived from the update as the
  // writer does. The time is fixed at 1.
  ReplyKind send(const Sender& from, std::string text, std::uint64_t length) {
    Req update{++next_id_,
               Msg{from, Chat{from.id, "private"}, std::move(text), {{"bot_command", 0, length}}}};
    return handle_in_transaction(db_.pool(), update, derive_command(update), telegram_, 1, errors_,
                                 &answers_);
  }

  // An update with no message, only a member change of the given chat and status.
  ReplyKind member_change(std::int64_t chat_id, std::string chat_type, std::string status) {
    Req update{++next_id_, std::nullopt,
               MemberChange{Chat{chat_id, std::move(chat_type)}, std::move(status)}};
    return handle_in_transaction(db_.pool(), update, derive_command(update), telegram_, 1, errors_,
                                 &answers_);
  }

  // The row's columns joined with "|"; a NULL user name shows as "-".
  std::string row(std::int64_t id) {
    // Empty string when there is no such row or the read failed.
    auto r = db_.pool().first(
        "SELECT first_name || '|' || last_name || '|' || ifnull(username, '-') || '|' || "
        "first_registered || '|' || last_registered || '|' || active FROM subscriber WHERE id = $1",
        {id}, [](const db::Row& result) { return result.text(0); });
    return r && *r ? **r : "";
  }

  test::ScratchDb db_;
  settings::TelegramSettings telegram_;
  std::ostringstream errors_;
  std::uint32_t next_id_ = 0;
  // The registration date as stored in first_registered and last_registered.
  const std::string today_ = date::format_date(today);
  // The name has an underscore and the user name a dot; MarkdownV2 needs both escaped. The id is
  // above 32 bits.
  const Sender ann_{9'000'000'001, "Ann_Marie", "", "ann.m"};
};

TEST_F(Commands, SubscribeSavesWelcomesAndTellsTheAdministrator) {
  // A new row is created active, with both dates today.
  EXPECT_EQ(send(ann_, "/subscribe", 10), ReplyKind::Handled);
  EXPECT_EQ(row(ann_.id), "Ann_Marie||ann.m|" + today_ + "|" + today_ + "|1");
  const auto sent = calls();
  ASSERT_EQ(sent.size(), 2u);
  // The welcome goes to the user and the notice to the administrator, both through the outbox.
  EXPECT_EQ(sent[0], (Outgoing{9'000'000'001, "welcome", Method::Message,
                               "Welcome to Tolvane Service\\.", "", ""}));
  EXPECT_EQ(sent[1].chat_id, 555);
  EXPECT_EQ(sent[1].text,
            "User Ann\\_Marie \\(\\@ann\\.m\\) subscribed to the service\\. Id: 9000000001");
  EXPECT_EQ(errors_.str(), "");
}

// Last name and "(@…)" appear only when present. Backslashes are doubled, and _, ( and ) are
// escaped. The row stores the names unescaped.
TEST_F(Commands, AdministratorNoticeNamesWhatTheSenderHasEscaped) {
  const struct {
    Sender sender;
    const char* row;
    const char* notice;
  } cases[] = {
      {{1, "Ann", "Lee", "ann_l"},
       "Ann|Lee|ann_l",
       R"(User Ann Lee \(\@ann\_l\) subscribed to the service\.)"},
      {{2, "Ann", "", "ann"}, "Ann||ann", R"(User Ann \(\@ann\) subscribed to the service\.)"},
      {{3, "Bo", "Ek", std::nullopt}, "Bo|Ek|-", R"(User Bo Ek subscribed to the service\.)"},
      {{4, "Bo", "", std::nullopt}, "Bo||-", R"(User Bo subscribed to the service\.)"},
      {{5, R"(¯\_(ツ)_/¯)", R"(C:\Users)", "x_y"},
       R"(¯\_(ツ)_/¯|C:\Users|x_y)",
       R"(User ¯\\\_\(ツ\)\_/¯ C:\\Users \(\@x\_y\) subscribed to the service\.)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    // Each case adds two messages (welcome and notice), counted from the size before.
    const auto before = calls().size();
    EXPECT_EQ(send(c.sender, "/start", 6), ReplyKind::Handled);
    EXPECT_EQ(row(c.sender.id), c.row + ("|" + today_ + "|" + today_ + "|1"));
    const auto sent = calls();
    ASSERT_EQ(sent.size(), before + 2);
    EXPECT_EQ(sent.back().text, c.notice + (" Id: " + std::to_string(c.sender.id)));
  }
  EXPECT_EQ(errors_.str(), "");
}

TEST_F(Commands, SubscribingAgainKeepsTheFirstRegistration) {
  // An existing inactive row dated 2025-01-02.
  ASSERT_TRUE(db_.pool().execute(
      "INSERT INTO subscriber (id, first_name, last_name, username, first_registered, "
      "last_registered, active) VALUES (9000000001, 'Old', 'Name', 'old', "
      "'2025-01-02', '2025-01-02', 0)"));
  EXPECT_EQ(send(ann_, "/start", 6), ReplyKind::Handled);
  // first_registered is kept. Names, user name and last_registered are replaced, and the row is
  // active again.
  EXPECT_EQ(row(ann_.id), "Ann_Marie||ann.m|2025-01-02|" + today_ + "|1");
}

// The administrator hears of a new or returning subscriber, not of every /start.
TEST_F(Commands, NoticeOnlyWhenARowIsCreatedOrBecomesActive) {
  // In order: a new row (welcome and notice), again (welcome only), unsubscribe (the goodbye,
  // labelled "unsubscribe notice"), then subscribe on the inactive row (welcome and notice).
  ASSERT_EQ(send(ann_, "/start", 6), ReplyKind::Handled);
  ASSERT_EQ(send(ann_, "/start", 6), ReplyKind::Handled);
  ASSERT_EQ(send(ann_, "/unsubscribe", 12), ReplyKind::Handled);
  ASSERT_EQ(send(ann_, "/subscribe", 10), ReplyKind::Handled);
  std::vector<std::string> whats;
  for (const auto& message : calls()) whats.push_back(message.what);
  EXPECT_EQ(whats,
            (std::vector<std::string>{"welcome", "subscription notice", "welcome",
                                      "unsubscribe notice", "welcome", "subscription notice"}));
}

// Telegram gives a user name to one account at a time: the row that still holds it is stale.
TEST_F(Commands, UserNameThatMovedIsTakenFromTheStaleRow) {
  // Bob holds the user name that Ann now sends.
  ASSERT_TRUE(db_.pool().execute(
      "INSERT INTO subscriber (id, first_name, last_name, username, first_registered, "
      "last_registered, active) VALUES (1, 'Bob', 'B', 'ann.m', '2025-01-02', '2025-01-02', 1)"));
  EXPECT_EQ(send(ann_, "/subscribe", 10), ReplyKind::Handled);
  // Only Bob's user name is cleared; his other fields stay.
  EXPECT_EQ(row(1), "Bob|B|-|2025-01-02|2025-01-02|1");
  EXPECT_EQ(row(ann_.id), "Ann_Marie||ann.m|" + today_ + "|" + today_ + "|1");
  // Welcome and notice for Ann; Bob gets nothing.
  EXPECT_EQ(calls().size(), 2u);
  EXPECT_EQ(errors_.str(), "");
}

TEST_F(Commands, UsersWithoutUserNameSubscribeSideBySide) {
  // Rows with no user name do not clash with each other.
  EXPECT_EQ(send({1, "Ann", "", std::nullopt}, "/start", 6), ReplyKind::Handled);
  EXPECT_EQ(send({2, "Bo", "", std::nullopt}, "/subscribe", 10), ReplyKind::Handled);
  EXPECT_EQ(send({1, "Ann", "", "ann"}, "/start", 6), ReplyKind::Handled);
  // Ann gains a user name, then loses it again: the last /start decides what is stored.
  EXPECT_EQ(send({1, "Ann", "", std::nullopt}, "/start", 6), ReplyKind::Handled);
  EXPECT_EQ(row(1), "Ann||-|" + today_ + "|" + today_ + "|1");
  EXPECT_EQ(row(2), "Bo||-|" + today_ + "|" + today_ + "|1");
  EXPECT_EQ(errors_.str(), "");
}

TEST_F(Commands, FailedSaveWritesTheShortFormAndKeepsEveryRow) {
  ASSERT_TRUE(db_.pool().execute(
      "INSERT INTO subscriber (id, first_name, last_name, username, first_registered, "
      "last_registered, active) VALUES (1, 'Bob', 'B', 'ann.m', '2025-01-02', '2025-01-02', 1)"));
  // Every insert into subscriber fails, so each save below fails.
  ASSERT_TRUE(
      db_.pool().execute("CREATE TRIGGER refuse BEFORE INSERT ON subscriber "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  // The short form prints names unescaped. For Ann_Marie the empty last name leaves two spaces
  // before "(@ann.m)"; the user name appears only when present.
  const struct {
    Sender sender;
    const char* line;
  } cases[] = {
      {ann_, "Save subscriber Ann_Marie  (@ann.m) to database\n"},
      {{2, "Bo", "Ek", std::nullopt}, "Save subscriber Bo Ek to database\n"},
      {{3, "Bo", "", std::nullopt}, "Save subscriber Bo to database\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Cleared per case, so each case compares only its own line.
    errors_.str("");
    // No outbox message may remain after a failed update.
    EXPECT_EQ(send(c.sender, "/subscribe", 10), ReplyKind::Failed);
    EXPECT_EQ(errors_.str(), c.line);
  }
  // The stale row's user name is released only together with the save.
  EXPECT_EQ(row(1), "Bob|B|ann.m|2025-01-02|2025-01-02|1");
  EXPECT_TRUE(calls().empty());
}

TEST_F(Commands, UnsubscribeMarksInactiveAndSendsTheNotice) {
  ASSERT_EQ(send(ann_, "/start", 6), ReplyKind::Handled);
  EXPECT_EQ(send(ann_, "/unsubscribe", 12), ReplyKind::Handled);
  // The last column, active, turns to 0.
  EXPECT_EQ(row(ann_.id).back(), '0');
  const auto sent = calls();
  // Welcome, notice, then the goodbye.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(
      sent[2].text,
      "You have been unsubscribed from this service, and will not receive further market "
      "information updates\\.\n\n_You may /subscribe again in the future to continue using this "
      "service\\._");
}

// Someone who never subscribed, or left, is told how to subscribe rather than met with silence.
TEST_F(Commands, StrangersAreToldTheyAreNotSubscribed) {
  const std::string not_subscribed =
      "You are not subscribed\\. Send /subscribe to receive market updates\\.";
  // A stranger's /unsubscribe is answered, not ignored.
  EXPECT_EQ(send(ann_, "/unsubscribe", 12), ReplyKind::Handled);
  ASSERT_EQ(send(ann_, "/start", 6), ReplyKind::Handled);
  ASSERT_EQ(send(ann_, "/unsubscribe", 12), ReplyKind::Handled);
  // With a beta value stored, the /beta reply below is about not being subscribed, not about
  // missing values.
  ASSERT_TRUE(db_.pool().execute("INSERT INTO stock_beta VALUES ('AAA', 0.5, 2)"));
  // Ann is inactive after leaving, and is treated as a stranger.
  EXPECT_EQ(send(ann_, "/unsubscribe", 12), ReplyKind::Handled);
  EXPECT_EQ(send(ann_, "/beta", 5), ReplyKind::Handled);
  // Welcome, notice and goodbye go out by the outbox; the three answers in the webhook reply.
  EXPECT_EQ(calls().size(), 3u);
  // The three not-subscribed answers travel in the webhook reply, none through the outbox.
  ASSERT_EQ(answers_.size(), 3u);
  for (const auto& answer : answers_) {
    EXPECT_EQ(answer.chat_id, ann_.id);
    EXPECT_EQ(answer.text, not_subscribed);
  }
  EXPECT_EQ(errors_.str(), "");
}

TEST_F(Commands, BetaBeforeAnyValueIsStoredSaysSo) {
  // Subscribed, but stock_beta is empty.
  ASSERT_EQ(send(ann_, "/start", 6), ReplyKind::Handled);
  EXPECT_EQ(send(ann_, "/beta", 5), ReplyKind::Handled);
  // Only the welcome and notice are in the outbox; the answer travels in the webhook reply.
  EXPECT_EQ(calls().size(), 2u);
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].text,
            "No beta values are stored yet\\. They are sent to subscribers once they are\\.");
}

TEST_F(Commands, BetaSendsTheCsvToSubscribersAndTellsOthersHowToSubscribe) {
  // Before any row exists, /beta answers with the subscribe hint and creates no row.
  EXPECT_EQ(send(ann_, "/beta", 5), ReplyKind::Handled);
  EXPECT_EQ(errors_.str(), "");
  EXPECT_TRUE(calls().empty());
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].chat_id, 9'000'000'001);
  EXPECT_EQ(answers_[0].text,
            "You are not subscribed\\. Send /subscribe to receive market updates\\.");
  EXPECT_EQ(row(ann_.id), "");

  // An active row inserted directly, so no welcome is queued.
  ASSERT_TRUE(db_.pool().execute(
      "INSERT INTO subscriber (id, first_name, last_name, username, first_registered, "
      "last_registered, active) VALUES (9000000001, 'Ann', '', 'ann', "
      "'2025-01-02', '2025-01-02', 1)"));
  // Columns in order: symbol, ASPI beta, S&P SL20 beta.
  ASSERT_TRUE(
      db_.pool().execute("INSERT INTO stock_beta VALUES ('ZZZ', 1, 0.85), ('AAA', 0.5, 2)"));
  // The CSV is sorted by symbol (AAA before ZZZ, though inserted after), with numbers as stored
  // and no final newline, sent as a media group named beta-values.csv.
  EXPECT_EQ(send(ann_, "/beta", 5), ReplyKind::Handled);
  const auto sent = calls();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(
      sent[0],
      (Outgoing{9'000'000'001, "beta values", Method::MediaGroup,
                "Beta values of each stock as of today\\\\.", "beta-values.csv",
                "\"Symbol\",\"ASPI Beta\",\"S&P SL20 Beta\"\n\"AAA\",0.5,2\n\"ZZZ\",1,0.85"}));
}

TEST_F(Commands, BetaFailsOnlyWhenTheDatabaseDoes) {
  // Without the table, the subscriber lookup itself fails.
  ASSERT_TRUE(db_.pool().execute("DROP TABLE subscriber"));
  EXPECT_EQ(send(ann_, "/beta", 5), ReplyKind::Failed);
  // The short form names the subscriber id whose lookup failed.
  EXPECT_EQ(errors_.str(), "Get subscriber 9000000001 from database\n");
  EXPECT_TRUE(calls().empty());
}

TEST_F(Commands, HelpListsTheCommandsToAnyone) {
  // Anyone may ask; no row is needed or created.
  EXPECT_EQ(send(ann_, "/help", 5), ReplyKind::Handled);
  EXPECT_TRUE(calls().empty());
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].method, Method::Message);
  EXPECT_EQ(answers_[0].chat_id, 9'000'000'001);
  EXPECT_EQ(answers_[0].text,
            "Commands:\n"
            "/start or /subscribe \\- receive the daily stock prices and index values, the "
            "monthly beta values and company announcements\n"
            "/unsubscribe \\- stop receiving them\n"
            "/beta \\- get the current beta values of each stock as a CSV file\n"
            "/price SYMBOL \\.\\.\\. \\- the latest price of up to 10 stocks, e\\.g\\. /price "
            "JKH COMB\n"
            "/index \\- the ASPI and S&P SL20 indices\n"
            "/movers \\- the day's largest gains and falls\n"
            "/chart SYMBOL\\|ASPI\\|SNP \\[DAYS\\] \\- a chart of the closing values, 90 days "
            "unless you say\n"
            "/watch SYMBOL \\.\\.\\. \\- add stocks to your watchlist\n"
            "/unwatch SYMBOL \\.\\.\\. \\- remove stocks from your watchlist\n"
            "/watchlist \\- your watchlist with the latest prices\n"
            "/daily files\\|summary\\|both\\|off \\- what you receive after the close\n"
            "/reports all\\|watchlist\\|off \\- which company announcements you receive\n"
            "/forget \\- delete everything stored about you\n"
            "/help \\- show this list");
  // The help text must parse as MarkdownV2 with no error.
  EXPECT_EQ(test::parse_markdown_v2(answers_[0].text).error, std::nullopt);
  EXPECT_EQ(row(ann_.id), "");
}

// Telegram tells the bot when a user blocks it in their private chat.
TEST_F(Commands, BlockingMarksTheSubscriberInactiveWithoutASend) {
  // Member changes never queue a message; the count is kept to check this at the end.
  ASSERT_EQ(send(ann_, "/start", 6), ReplyKind::Handled);
  const auto sent = calls().size();
  // "member" in a private chat is not a command.
  EXPECT_EQ(member_change(ann_.id, "private", "member"), ReplyKind::NoCommand);
  EXPECT_EQ(row(ann_.id).back(), '1');
  // A group chat is ignored even when the status is "kicked".
  EXPECT_EQ(member_change(ann_.id, "group", "kicked"), ReplyKind::NoCommand);
  EXPECT_EQ(row(ann_.id).back(), '1');
  // Only "kicked" in a private chat is handled: active becomes 0 and the dates stay.
  EXPECT_EQ(member_change(ann_.id, "private", "kicked"), ReplyKind::Handled);
  EXPECT_EQ(row(ann_.id), "Ann_Marie||ann.m|" + today_ + "|" + today_ + "|0");
  // Unblocking changes nothing: the user sends /start to come back.
  EXPECT_EQ(member_change(ann_.id, "private", "member"), ReplyKind::NoCommand);
  EXPECT_EQ(row(ann_.id).back(), '0');
  // Someone who never subscribed has nothing to mark.
  EXPECT_EQ(member_change(42, "private", "kicked"), ReplyKind::Handled);
  EXPECT_EQ(row(42), "");
  EXPECT_EQ(calls().size(), sent);
  EXPECT_EQ(errors_.str(), "");
}

}  // namespace
}  // namespace tolvane::telegram::model
