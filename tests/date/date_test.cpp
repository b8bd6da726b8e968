/*
 * Tests the date helpers: strict YYYY-MM-DD parsing that accepts only real calendar days, the
 * upload timestamp format whose 12-hour clock is converted to and from the stored 24-hour form,
 * fractional seconds written only when nonzero, and weekend detection.
 */
#include "date/date.hpp"

#include <gtest/gtest.h>

namespace tolvane::date {
namespace {

using namespace std::chrono;

// Each accepted input must format back to exactly the same text, so zero-padding and dashes are
// part of the check; a one-digit month, two-digit year, trailing space, slash separators or an
// empty string all fail.
TEST(Date, ParsesOnlyRealCalendarDates) {
  struct Case {
    std::string_view text;
    bool ok;
  } cases[] = {
      {"2025-12-25", true},  {"2024-02-29", true}, {"2025-02-29", false}, {"2025-02-30", false},
      {"2025-13-01", false}, {"2025-1-01", false}, {"25-01-01", false},   {"2025-01-01 ", false},
      {"2025/01/01", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto d = parse_date(c.text);
    EXPECT_EQ(d.has_value(), c.ok);
    if (d) {
      EXPECT_EQ(format_date(*d), c.text);
    }
  }
}

// Uploaded text is read case-insensitively with unpadded days and hours, but shown with a leading
// space for one-digit days and no zero on the hour; 10:15:30 PM becomes 22:15:30, 12 AM becomes
// hour 0 and 12 PM stays 12.
TEST(Date, UploadedDatesRoundTrip) {
  struct Case {
    std::string_view in, stored, shown;
  } cases[] = {
      {"14 Jan 2026 10:15:30 PM", "2026-01-14 22:15:30", "14 Jan 2026 10:15:30 PM"},
      {"5 jan 2026 09:05:07 pm", "2026-01-05 21:05:07", " 5 Jan 2026 9:05:07 PM"},
      {"01 DEC 2025 12:00:00 AM", "2025-12-01 00:00:00", " 1 Dec 2025 12:00:00 AM"},
      {"01 Dec 2025 12:30:00 PM", "2025-12-01 12:30:00", " 1 Dec 2025 12:30:00 PM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto t = parse_uploaded(c.in);
    ASSERT_TRUE(t);
    EXPECT_EQ(format_date_time(*t), c.stored);
    EXPECT_EQ(format_uploaded(*t), c.shown);
    // Parsing the stored form gives back the same value, so the stored and uploaded texts describe
    // one instant.
    EXPECT_EQ(parse_date_time(c.stored), t);
  }
  // Rejected: the stored form itself, an hour above 12, a day the month lacks, a missing AM/PM
  // marker and a four-letter month.
  for (std::string_view bad :
       {"2026-01-14 22:15:30", "14 Jan 2026 13:15:30 PM", "31 Feb 2026 10:15:30 AM",
        "14 Jan 2026 10:15:30", "14 Janu 2026 10:15:30 AM"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_uploaded(bad));
  }
}

TEST(Date, FractionsOnlyWhenPresent) {
  DateTime t{2026y / 1 / 14, hours{10} + minutes{15} + seconds{30} + milliseconds{250}};
  EXPECT_EQ(format_date_time(t), "2026-01-14 10:15:30.250");
  EXPECT_EQ(parse_date_time("2026-01-14 10:15:30.250"), t);
}

TEST(Date, Weekends) {
  EXPECT_TRUE(is_weekend(2026y / 1 / 17));
  EXPECT_TRUE(is_weekend(2026y / 1 / 18));
  EXPECT_FALSE(is_weekend(2026y / 1 / 19));
}

}  // namespace
}  // namespace tolvane::date
