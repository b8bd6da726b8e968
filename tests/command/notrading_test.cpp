/*
 * Tests the notrading command through the command dispatcher against a scratch database. A listing
 * prints a heading and one row per closed date, sorted by date, with "- no reason -" for a missing
 * description. Set adds or replaces a date, and Remove prints nothing, even for a date not listed.
 * A failed read or an unwritable output stream fails the command.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "command/command.hpp"
#include "db/db.hpp"
#include "http/client.hpp"
#include "support/scratch_db.hpp"
#include "telegram/delivery.hpp"

namespace tolvane::command {
namespace {

using namespace std::chrono;

constexpr date::Date ymd(int y, unsigned m, unsigned d) {
  return year(y) / month(m) / day(d);
}

class NotradingCommand : public ::testing::Test {
 protected:
  // Listing, setting and removing neither report on the side nor talk to the exchange.
  Context context(std::ostream& out) {
    // Built fresh for each run around the given stream, with a fixed date of 2026-01-05.
    return Context{settings_.telegram, settings_.cse,   requests_,
                   delivery_,          scratch_.pool(), ymd(2026, 1, 5),
                   out,                reporter_,       milliseconds(0)};
  }

  // Runs `notrading` through the dispatcher; returns what it printed.
  std::string run_ok(Notrading args) {
    std::ostringstream out;
    auto done = run(Command{std::move(args)}, context(out));
    EXPECT_TRUE(done) << done.error().message;
    // The reporter must stay silent on success.
    EXPECT_EQ(err_.str(), "");
    return out.str();
  }

  test::ScratchDb scratch_;
  settings::Settings settings_;
  http::Options requests_;
  telegram::Delivery delivery_{requests_};
  std::ostringstream err_;
  Reporter reporter_{err_};
};

TEST_F(NotradingCommand, EmptyListingIsTheHeadingAlone) {
  EXPECT_EQ(run_ok(Notrading{}), " DATE       | DESCRIPTION\n");
}

TEST_F(NotradingCommand, SetReplaceClearAndRemove) {
  // Dates are set out of order; the listing sorts them. A description containing "|" and quotes is
  // printed verbatim.
  EXPECT_EQ(run_ok(Notrading{Set{ymd(2026, 1, 14), "Thai Pongal"}}), "");
  EXPECT_EQ(run_ok(Notrading{Set{ymd(2025, 12, 25), std::nullopt}}), "");
  EXPECT_EQ(run_ok(Notrading{Set{ymd(2026, 2, 4), "Independence | Day \"78\""}}), "");
  EXPECT_EQ(run_ok(Notrading{}),
            " DATE       | DESCRIPTION\n"
            " 2025-12-25 | - no reason -\n"
            " 2026-01-14 | Thai Pongal\n"
            " 2026-02-04 | Independence | Day \"78\"\n");

  run_ok(Notrading{Set{ymd(2025, 12, 25), "Christmas"}});
  run_ok(Notrading{Set{ymd(2026, 1, 14), std::nullopt}});
  EXPECT_EQ(run_ok(Notrading{Remove{ymd(2026, 3, 3)}}), "");
  run_ok(Notrading{Remove{ymd(2026, 2, 4)}});
  EXPECT_EQ(run_ok(Notrading{}),
            " DATE       | DESCRIPTION\n"
            " 2025-12-25 | Christmas\n"
            " 2026-01-14 | - no reason -\n");
}

TEST_F(NotradingCommand, FailedListingPrintsNothing) {
  // With the table gone, listing fails with the market lookup's code and nothing reaches the
  // output.
  ASSERT_TRUE(scratch_.pool().execute("DROP TABLE market_closed_date"));
  std::ostringstream out;
  auto done = run(Command{Notrading{}}, context(out));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code, "market::get_closed_dates");
  EXPECT_EQ(out.str(), "");
}

TEST_F(NotradingCommand, ListingThatCannotBeWrittenFails) {
  std::ostringstream out;
  // A stream already in the bad state makes the write fail, and the command reports that itself.
  out.setstate(std::ios::badbit);
  auto done = run(Command{Notrading{}}, context(out));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code, "command::notrading");
  EXPECT_EQ(done.error().message, "Failed to write the listing to standard output");
}

}  // namespace
}  // namespace tolvane::command
