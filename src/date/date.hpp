// Calendar dates and date-times in the system's three fixed text forms.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::date {

using Date = std::chrono::year_month_day;

// A date-time without time zone, to the nanosecond.
struct DateTime {
  Date date;
  std::chrono::nanoseconds time_of_day{0};
  auto operator<=>(const DateTime& other) const {
    if (auto c = std::chrono::sys_days(date) <=> std::chrono::sys_days(other.date); c != 0)
      return c;
    return time_of_day <=> other.time_of_day;
  }
  bool operator==(const DateTime&) const = default;
};

// The current calendar date in the local time zone (TZ honoured).
Date today();

// "%Y-%m-%d", strict: four-digit year, two-digit month and day, a day that exists.
std::optional<Date> parse_date(std::string_view text);
std::string format_date(const Date& date);

// "%Y-%m-%d %H:%M:%S" with ".fraction" only when the seconds have one (how report.date is stored).
std::string format_date_time(const DateTime& value);
std::optional<DateTime> parse_date_time(std::string_view text);

// "%d %b %Y %I:%M:%S %p", e.g. "14 Jan 2026 10:15:30 AM"; month and AM/PM in any letter case.
std::optional<DateTime> parse_uploaded(std::string_view text);

// "%e %h %Y %-l:%M:%S %p", e.g. " 5 Jan 2026 9:05:07 PM": the hour is not padded, so that
// the caption shows one space before it.
std::string format_uploaded(const DateTime& value);

bool is_weekend(const Date& date);

}  // namespace tolvane::date
