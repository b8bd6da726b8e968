// Strict parsers and formatters for the three date and time text forms.
#include "date/date.hpp"

#include <ctime>
#include <string_view>

#include <fmt/format.h>

#include "core/text.hpp"

namespace tolvane::date {

using namespace std::chrono;

namespace {

// Three-letter English month names in calendar order, with index 0 for January; parse_uploaded
// compares against them ignoring case, and format_uploaded writes them.
constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads exactly `min`..`max` digits at `text`, advancing it.
std::optional<int> number(std::string_view& text, std::size_t min, std::size_t max) {
  std::size_t n = 0;
  int value = 0;
  while (n < max && n < text.size() && digit(text[n])) value = value * 10 + (text[n++] - '0');
  // With min 2 and max 2, "7-" fails after one digit and "123" stops after "12", leaving "3" for
  // the next reader; on failure `text` is not advanced.
  if (n < min) return std::nullopt;
  text.remove_prefix(n);
  return value;
}

bool literal(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

// At least one space is needed, and every further space is taken too, so "1  Jan" with two spaces
// still parses.
bool blanks(std::string_view& text) {
  if (text.empty() || text.front() != ' ') return false;
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return true;
}

std::optional<Date> make_date(int y, int m, int d) {
  // year_month_day::ok() rejects a month outside 1..12 or a day past the month's end, including
  // day 29 of February in a non-leap year.
  Date date{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
  if (!date.ok()) return std::nullopt;
  return date;
}

}  // namespace

Date today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills the fields in the process's local time zone; tm_year counts from 1900 and
  // tm_mon from 0.
  localtime_r(&now, &local);
  return Date{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
              day{static_cast<unsigned>(local.tm_mday)}};
}

std::optional<Date> parse_date(std::string_view text) {
  auto y = number(text, 4, 4);
  if (!y || !literal(text, '-')) return std::nullopt;
  auto m = number(text, 2, 2);
  if (!m || !literal(text, '-')) return std::nullopt;
  auto d = number(text, 2, 2);
  // The whole text must be consumed, so trailing characters or a time after the date make the
  // parse fail.
  if (!d || !text.empty()) return std::nullopt;
  return make_date(*y, *m, *d);
}

std::string format_date(const Date& date) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

std::string format_date_time(const DateTime& value) {
  hh_mm_ss<nanoseconds> t(value.time_of_day);
  std::string out = fmt::format("{} {:02}:{:02}:{:02}", format_date(value.date), t.hours().count(),
                                t.minutes().count(), t.seconds().count());
  auto ns = t.subseconds().count();
  if (ns != 0) {
    // Writes the shortest of 3, 6 or 9 digits that holds the fraction exactly: 500000000 ns
    // becomes ".500", 1500 ns becomes ".000001500", and a whole second gets no fraction.
    if (ns % 1000000 == 0)
      out += fmt::format(".{:03}", ns / 1000000);
    else if (ns % 1000 == 0)
      out += fmt::format(".{:06}", ns / 1000);
    else
      out += fmt::format(".{:09}", ns);
  }
  return out;
}

std::optional<DateTime> parse_date_time(std::string_view text) {
  // Nineteen characters is the shortest accepted form "YYYY-MM-DD HH:MM:SS", which also guarantees
  // the ten-character substr below is complete.
  if (text.size() < 19) return std::nullopt;
  auto date = parse_date(text.substr(0, 10));
  text.remove_prefix(10);
  if (!date || !literal(text, ' ')) return std::nullopt;
  auto h = number(text, 2, 2);
  if (!h || !literal(text, ':')) return std::nullopt;
  auto m = number(text, 2, 2);
  if (!m || !literal(text, ':')) return std::nullopt;
  auto s = number(text, 2, 2);
  // number() reads digits only, so the ranges are checked here; a leap second of 60 is refused.
  if (!s || *h > 23 || *m > 59 || *s > 59) return std::nullopt;
  long long ns = 0;
  if (literal(text, '.')) {
    std::size_t n = 0;
    while (n < text.size() && digit(text[n])) ++n;
    if (n == 0 || n > 9) return std::nullopt;
    // Missing digits are padded with zeros up to nine: ".5" gives 500000000 ns and ".123" gives
    // 123000000 ns.
    for (std::size_t i = 0; i < 9; ++i) ns = ns * 10 + (i < n ? text[i] - '0' : 0);
    text.remove_prefix(n);
  }
  if (!text.empty()) return std::nullopt;
  return DateTime{*date, hours{*h} + minutes{*m} + seconds{*s} + nanoseconds{ns}};
}

std::optional<DateTime> parse_uploaded(std::string_view text) {
  auto d = number(text, 1, 2);
  // The day may have one or two digits, and at least three characters must remain for the month
  // name.
  if (!d || !blanks(text) || text.size() < 3) return std::nullopt;
  int month_number = 0;
  for (int i = 0; i < 12; ++i)
    if (core::iequals(text.substr(0, 3), months[i])) month_number = i + 1;
  if (month_number == 0) return std::nullopt;
  text.remove_prefix(3);
  if (!blanks(text)) return std::nullopt;
  auto y = number(text, 4, 4);
  if (!y || !blanks(text)) return std::nullopt;
  auto h = number(text, 1, 2);
  if (!h || !literal(text, ':')) return std::nullopt;
  auto m = number(text, 1, 2);
  if (!m || !literal(text, ':')) return std::nullopt;
  auto s = number(text, 1, 2);
  // After the seconds and their blanks, only the two letters of AM or PM may remain.
  if (!s || !blanks(text) || text.size() != 2) return std::nullopt;
  bool pm;
  if (core::iequals(text, "AM"))
    pm = false;
  else if (core::iequals(text, "PM"))
    pm = true;
  else
    return std::nullopt;
  if (*h < 1 || *h > 12 || *m > 59 || *s > 59) return std::nullopt;
  auto date = make_date(*y, month_number, *d);
  if (!date) return std::nullopt;
  // Converts twelve-hour to 24-hour time: 12 AM gives 0, 12 PM gives 12 and 3 PM gives 15.
  int hour24 = *h % 12 + (pm ? 12 : 0);
  return DateTime{*date, hours{hour24} + minutes{*m} + seconds{*s}};
}

std::string format_uploaded(const DateTime& value) {
  hh_mm_ss<nanoseconds> t(value.time_of_day);
  // The reverse mapping writes hour 0 as 12 AM and hour 13 as 1 PM; "{:2}" pads a one-digit day
  // with a leading space.
  int hour12 = static_cast<int>(t.hours().count()) % 12;
  if (hour12 == 0) hour12 = 12;
  return fmt::format("{:2} {} {:04} {}:{:02}:{:02} {}", static_cast<unsigned>(value.date.day()),
                     months[static_cast<unsigned>(value.date.month()) - 1],
                     static_cast<int>(value.date.year()), hour12, t.minutes().count(),
                     t.seconds().count(), t.hours().count() >= 12 ? "PM" : "AM");
}

bool is_weekend(const Date& date) {
  weekday wd{sys_days(date)};
  return wd == Saturday || wd == Sunday;
}

}  // namespace tolvane::date
