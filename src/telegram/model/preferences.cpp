// Subscriber choices and watchlists; every statement binds its values.
#include "telegram/model/preferences.hpp"

#include <fmt/format.h>

#include <array>
#include <boost/algorithm/string/predicate.hpp>
#include <set>
#include <utility>

#include "db/db.hpp"

namespace tolvane::telegram::model {
namespace {

// The word stored in `subscriber`.`daily` for each choice. parse, name, read_choice and
// subscriber_stats all walk this table, so a choice is only stored, read back and counted if it
// has a row here.
constexpr std::array<std::pair<DailyChoice, std::string_view>, 4> daily_words = {{
    {DailyChoice::files, "files"},
    {DailyChoice::summary, "summary"},
    {DailyChoice::both, "both"},
    {DailyChoice::off, "off"},
}};
// The same for `subscriber`.`reports`.
constexpr std::array<std::pair<ReportsChoice, std::string_view>, 3> reports_words = {{
    {ReportsChoice::all, "all"},
    {ReportsChoice::watchlist, "watchlist"},
    {ReportsChoice::off, "off"},
}};

constexpr std::string_view select_daily = "SELECT `daily` FROM `subscriber` WHERE `id` = $1";
constexpr std::string_view select_reports = "SELECT `reports` FROM `subscriber` WHERE `id` = $1";
constexpr std::string_view update_daily = "UPDATE `subscriber` SET `daily` = $2 WHERE `id` = $1";
constexpr std::string_view update_reports =
    "UPDATE `subscriber` SET `reports` = $2 WHERE `id` = $1";
// Only rows with `active` = 1 are read, so inactive subscribers are missing from daily_choices'
// map.
constexpr std::string_view select_daily_all =
    "SELECT `id` , `daily` FROM `subscriber` WHERE `active` = 1";
constexpr std::string_view select_watchlist =
    "SELECT `symbol` FROM `watchlist` WHERE `subscriber` = $1 ORDER BY `symbol`";
// OR IGNORE skips a row that would break one of the table's constraints. The count of changed rows
// is then 0, which watchlist_add reports as false.
constexpr std::string_view insert_watch =
    "INSERT OR IGNORE INTO `watchlist` ( `subscriber` , `symbol` ) VALUES ($1, $2)";
// NOCASE applies to the comparison with $2, so "abc" removes a stored "ABC".
constexpr std::string_view delete_watch =
    "DELETE FROM `watchlist` WHERE `subscriber` = $1 AND `symbol` = $2 COLLATE NOCASE";
// $1: the report's symbol as published; $2: its ".N0000" line when it is bare, else $1.
// Not "= $1 COLLATE NOCASE OR = $2 COLLATE NOCASE": SQLite 3.40 turns that OR into an IN
// over the primary key and compares case-sensitively there.
// Who is active is the caller's list, read once for the whole run as before the choice existed.
constexpr std::string_view select_recipients =
    "SELECT `id` FROM `subscriber` AS s WHERE s.`reports` = 'all' OR "
    "( s.`reports` = 'watchlist' AND EXISTS ( SELECT 1 FROM `watchlist` AS w WHERE "
    "w.`subscriber` = s.`id` AND upper(w.`symbol`) IN ( upper($1) , upper($2) ) ) )";
constexpr std::string_view delete_watchlist = "DELETE FROM `watchlist` WHERE `subscriber` = $1";
constexpr std::string_view delete_subscriber = "DELETE FROM `subscriber` WHERE `id` = $1";
// `active` = 1 is 1 or 0, so SUM counts the matching rows. COALESCE turns the NULL SUM of an empty
// table into 0. The subquery counts the distinct subscribers with at least one watchlist row.
constexpr std::string_view select_counts =
    "SELECT COALESCE(SUM(`active` = 1), 0) , COALESCE(SUM(`active` = 0), 0) , "
    "( SELECT COUNT(DISTINCT `subscriber`) FROM `watchlist` ) FROM `subscriber`";
constexpr std::string_view select_daily_counts =
    "SELECT `daily` , COUNT(*) FROM `subscriber` GROUP BY `daily`";
constexpr std::string_view select_reports_counts =
    "SELECT `reports` , COUNT(*) FROM `subscriber` GROUP BY `reports`";

// Every failure in this file shares the code telegram::preferences; only the context sentence
// differs.
Diagnostic failed(const Diagnostic& cause, std::string_view what) {
  return Diagnostic::make("telegram::preferences", cause.message).wrap(what);
}

// For example, ("Read the watchlist", 42) gives the context "Read the watchlist of subscriber 42".
Diagnostic failed(const Diagnostic& cause, std::string_view what, std::int64_t subscriber) {
  return failed(cause, fmt::format("{} of subscriber {}", what, subscriber));
}

// Case-insensitive: "FILES" and "Files" both parse as DailyChoice::files. The first matching entry
// wins, and no match gives nullopt.
template <class Choice, std::size_t N>
std::optional<Choice> parse(const std::array<std::pair<Choice, std::string_view>, N>& words,
                            std::string_view word) {
  for (const auto& [choice, name] : words)
    if (boost::algorithm::iequals(word, name)) return choice;
  return std::nullopt;
}

// A value with no entry in the table gives an empty view.
template <class Choice, std::size_t N>
std::string_view name(const std::array<std::pair<Choice, std::string_view>, N>& words,
                      Choice choice) {
  for (const auto& [c, word] : words)
    if (c == choice) return word;
  return {};
}

// The CHECK constraints hold the stored words to the known ones.
template <class Choice, std::size_t N>
Choice read_choice(const std::array<std::pair<Choice, std::string_view>, N>& words,
                   const db::Row& row, int column) {
  auto choice = parse(words, row.text(column));
  // Throws rather than falling back to a default, so a stored word outside the table is never read
  // as some choice.
  if (!choice) throw core::DecodeError("unknown choice \"" + row.text(column) + "\"");
  return *choice;
}

}  // namespace

std::string_view name_of(DailyChoice choice) {
  return name(daily_words, choice);
}

std::string_view name_of(ReportsChoice choice) {
  return name(reports_words, choice);
}

std::optional<DailyChoice> parse_daily_choice(std::string_view word) {
  return parse(daily_words, word);
}

std::optional<ReportsChoice> parse_reports_choice(std::string_view word) {
  return parse(reports_words, word);
}

Result<DailyChoice> daily_choice(db::Executor& exec, std::int64_t subscriber) {
  auto row = exec.first(select_daily, {subscriber},
                        [](const db::Row& r) { return read_choice(daily_words, r, 0); });
  if (!row) return failed(row.error(), "Read the daily choice", subscriber);
  // exec.first gives an empty optional when the subscriber has no row, which value_or turns into
  // the default `files`.
  return row->value_or(DailyChoice::files);
}

Result<ReportsChoice> reports_choice(db::Executor& exec, std::int64_t subscriber) {
  auto row = exec.first(select_reports, {subscriber},
                        [](const db::Row& r) { return read_choice(reports_words, r, 0); });
  if (!row) return failed(row.error(), "Read the reports choice", subscriber);
  // No row gives the default `all`.
  return row->value_or(ReportsChoice::all);
}

Result<void> set_daily_choice(db::Executor& exec, std::int64_t subscriber, DailyChoice choice) {
  // The changed-row count is ignored, so an id with no row still succeeds and changes nothing.
  auto done = exec.execute(update_daily, {subscriber, name_of(choice)});
  if (!done) return failed(done.error(), "Save the daily choice", subscriber);
  return {};
}

Result<void> set_reports_choice(db::Executor& exec, std::int64_t subscriber, ReportsChoice choice) {
  auto done = exec.execute(update_reports, {subscriber, name_of(choice)});
  if (!done) return failed(done.error(), "Save the reports choice", subscriber);
  return {};
}

Result<std::map<std::int64_t, DailyChoice>> daily_choices(db::Executor& exec) {
  std::map<std::int64_t, DailyChoice> choices;
  auto done = exec.for_each(select_daily_all, {}, [&](const db::Row& r) {
    // read_choice may throw inside the callback when a stored word is unknown.
    choices.emplace(r.integer(0), read_choice(daily_words, r, 1));
  });
  if (!done) return failed(done.error(), "Read the daily choices of the subscribers");
  return choices;
}

Result<std::vector<std::string>> watchlist(db::Executor& exec, std::int64_t subscriber) {
  // ORDER BY gives ascending order under the `symbol` column's collation.
  auto rows = exec.all(select_watchlist, {subscriber}, [](const db::Row& r) { return r.text(0); });
  if (!rows) return failed(rows.error(), "Read the watchlist", subscriber);
  return std::move(*rows);
}

Result<bool> watchlist_add(db::Executor& exec, std::int64_t subscriber, std::string_view symbol) {
  auto changed = exec.execute(insert_watch, {subscriber, symbol});
  if (!changed) return failed(changed.error(), "Add to the watchlist", subscriber);
  // True only when a row was inserted; an ignored duplicate changes 0 rows.
  return *changed > 0;
}

Result<bool> watchlist_remove(db::Executor& exec, std::int64_t subscriber,
                              std::string_view symbol) {
  auto changed = exec.execute(delete_watch, {subscriber, symbol});
  if (!changed) return failed(changed.error(), "Remove from the watchlist", subscriber);
  return *changed > 0;
}

Result<std::vector<Subscriber>> report_recipients(db::Executor& exec,
                                                  const std::vector<Subscriber>& active,
                                                  std::string_view symbol) {
  // Any dot counts as already qualified: "ABC" becomes "ABC.N0000", while "ABC.X0000" stays as it
  // is and is bound twice.
  const std::string line = symbol.find('.') == std::string_view::npos
                               ? std::string(symbol) + ".N0000"
                               : std::string(symbol);
  // The query does not look at `active`. Ids found here are kept only if they are in the caller's
  // list, and the result follows that list's order.
  std::set<std::int64_t> ids;
  auto done = exec.for_each(select_recipients, {symbol, line},
                            [&](const db::Row& r) { ids.insert(r.integer(0)); });
  if (!done) return failed(done.error(), fmt::format("Find the subscribers of {}", symbol));
  std::vector<Subscriber> recipients;
  for (const auto& subscriber : active)
    if (ids.count(subscriber.id)) recipients.push_back(subscriber);
  return recipients;
}

Result<bool> forget_subscriber(db::Executor& exec, std::int64_t subscriber) {
  // Explicitly, not by the foreign key alone: the rows must go even on a connection
  // without foreign keys.
  auto watched = exec.execute(delete_watchlist, {subscriber});
  if (!watched) return failed(watched.error(), "Delete the watchlist", subscriber);
  auto removed = exec.execute(delete_subscriber, {subscriber});
  if (!removed) return failed(removed.error(), "Delete the row", subscriber);
  // True only when the subscriber row itself was deleted; deleted watchlist rows do not count.
  return *removed > 0;
}

Result<SubscriberStats> subscriber_stats(db::Executor& exec) {
  SubscriberStats stats;
  // Every known word starts at 0, so a choice nobody holds is still listed. The grouped counts
  // below then overwrite these entries.
  for (const auto& [choice, word] : daily_words) stats.daily[std::string(word)] = 0;
  for (const auto& [choice, word] : reports_words) stats.reports[std::string(word)] = 0;
  // The lambda returns true only because `one` needs a value; the figures are written through the
  // captured `stats`.
  auto counts = exec.one(select_counts, {}, [&](const db::Row& r) {
    stats.active = r.integer(0);
    stats.inactive = r.integer(1);
    stats.with_watchlist = r.integer(2);
    return true;
  });
  if (!counts) return failed(counts.error(), "Count the subscribers");
  auto daily = exec.for_each(select_daily_counts, {},
                             [&](const db::Row& r) { stats.daily[r.text(0)] = r.integer(1); });
  if (!daily) return failed(daily.error(), "Count the daily choices");
  auto reports = exec.for_each(select_reports_counts, {},
                               [&](const db::Row& r) { stats.reports[r.text(0)] = r.integer(1); });
  if (!reports) return failed(reports.error(), "Count the reports choices");
  return stats;
}

}  // namespace tolvane::telegram::model
