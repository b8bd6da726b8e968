// The subscriber's own answers: the watchlist, the two choices, /forget, and the
// administrator's /stats.
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/text.hpp"
#include "cse/model/quote.hpp"
#include "cse/model/report.hpp"
#include "db/db.hpp"
#include "telegram/model/answer_text.hpp"
#include "telegram/model/answers.hpp"
#include "telegram/model/preferences.hpp"

namespace tolvane::telegram::model {
namespace {

using text::Align;

constexpr std::string_view watch_example = "/watch JKH COMB";
constexpr std::string_view unwatch_example = "/unwatch JKH";

// Joins the symbols with ", ", each passed through text::plain so that reserved characters are
// escaped; an empty vector gives an empty string, and {"JKH", "COMB"} gives "JKH, COMB".
std::string symbol_list(const std::vector<std::string>& symbols) {
  std::string out;
  for (const auto& symbol : symbols) {
    if (!out.empty()) out += ", ";
    out += text::plain(symbol);
  }
  return out;
}

// Gives plain text that the callers escape with text::plain; the return after the switch gives an
// empty text for a value outside the enumerators.
std::string_view describe(DailyChoice choice) {
  switch (choice) {
    case DailyChoice::files:
      return "the price list and the index values as two CSV documents";
    case DailyChoice::summary:
      return "one short summary: the indices, the day's movers and your watchlist";
    case DailyChoice::both:
      return "the two CSV documents, then the summary";
    case DailyChoice::off:
      return "nothing";
  }
  return {};
}

std::string_view describe(ReportsChoice choice) {
  switch (choice) {
    case ReportsChoice::all:
      return "every company announcement";
    case ReportsChoice::watchlist:
      return "the announcements of the stocks on your watchlist";
    case ReportsChoice::off:
      return "no announcements";
  }
  return {};
}

// The watchlist entry a word names by the rules of symbols, when it names one.
std::optional<std::string> watched_symbol(const std::vector<std::string>& symbols,
                                          std::string_view word) {
  // The watchlist itself is the list searched, so the projection gives each entry unchanged.
  const auto named = cse::model::named_by_symbol(
      symbols, word, [](const std::string& s) -> const std::string& { return s; });
  // The word counts only when it names exactly one entry; none or several leave it to the name
  // search in unwatch.
  if (named.size() != 1) return std::nullopt;
  return *named.front();
}

}  // namespace

Result<std::string> answer_watchlist(db::Executor& exec, const Market& market,
                                     std::int64_t subscriber) {
  const auto symbols = TRY(watchlist(exec, subscriber));
  // An empty watchlist is answered with a hint before the market is looked at.
  if (symbols.empty()) {
    return "Your watchlist is empty\\. Add stocks with /watch, e\\.g\\. " +
           text::plain(watch_example);
  }
  const auto& day = market.day();
  // Without a price list the symbols are listed bare, followed by the no-price-list notice.
  if (!day)
    return text::bold("Your watchlist") + "\n" + symbol_list(symbols) + "\n" +
           std::string(text::no_price_list);
  std::vector<std::vector<std::string>> rows;
  for (const auto& symbol : symbols) {
    const auto* stock = market.stock(symbol);
    // A watched symbol missing from the latest list still gets a row of four cells, blank beyond
    // the second, so that it keeps its place in the table.
    rows.push_back(stock ? text::stock_row(*stock)
                         : std::vector<std::string>{symbol, "not listed", "", ""});
  }
  return text::bold(fmt::format("Your watchlist ({})", symbols.size())) + "\n" +
         text::table(rows, text::stock_aligns) + "\n" + text::price_list_of(*day);
}

Result<std::string> watch(db::Executor& exec, const Market& market, std::int64_t subscriber,
                          std::string_view arguments) {
  const auto words = text::words(arguments);
  // When refuse_count gives a reply for this many words against watchlist_limit, that reply is the
  // answer and nothing is read or written.
  if (auto refused = text::refuse_count(
          words.size(), watchlist_limit,
          "Send /watch with the symbols to follow, e\\.g\\. " + text::plain(watch_example)))
    return std::move(*refused);
  // Without a price list no word can name a stock, so nothing is added.
  if (!market.day()) return std::string(text::no_price_list);

  // Kept in step with each add, so the limit check counts stocks added earlier in this same
  // command: with 49 stored and two new stocks named, the first is added and the second lands in
  // full.
  auto symbols = TRY(watchlist(exec, subscriber));
  const auto named = text::named_stocks(market, words);
  std::vector<std::string> added, already, full;
  for (const auto& stock : named.stocks) {
    const std::string& symbol = stock.symbol;
    // A stock named twice in one command is added the first time and reported as already there the
    // second.
    if (std::find(symbols.begin(), symbols.end(), symbol) != symbols.end()) {
      already.push_back(symbol);
    } else if (symbols.size() >= watchlist_limit) {
      full.push_back(symbol);
    } else {
      // Each add is its own write on exec; a failure returns at once, and the adds before it stay
      // in the caller's transaction to commit or roll back.
      TRY(watchlist_add(exec, subscriber, symbol));
      symbols.push_back(symbol);
      added.push_back(symbol);
    }
  }

  std::string out;
  // Joins the parts with newlines, with none before the first.
  const auto line = [&](std::string part) { out += (out.empty() ? "" : "\n") + std::move(part); };
  if (!added.empty()) line("Added: " + symbol_list(added));
  if (!already.empty()) line("Already on your watchlist: " + symbol_list(already));
  if (!full.empty()) {
    line(fmt::format("Not added, your watchlist is full \\({} stocks\\): ", watchlist_limit) +
         symbol_list(full) + "\\. Make room with /unwatch\\.");
  }
  if (!named.misses.empty()) line(text::not_matched(named.misses, watch_example));
  // The count line always comes last, in italics; its plural form is used for every count but 1,
  // including 0.
  line(fmt::format("_{} stock{} on your watchlist: see /watchlist_", symbols.size(),
                   symbols.size() == 1 ? "" : "s"));
  return out;
}

Result<std::string> unwatch(db::Executor& exec, const Market& market, std::int64_t subscriber,
                            std::string_view arguments) {
  const auto words = text::words(arguments);
  if (auto refused = text::refuse_count(
          words.size(), watchlist_limit,
          "Send /unwatch with the symbols to remove, e\\.g\\. " + text::plain(unwatch_example)))
    return std::move(*refused);
  auto symbols = TRY(watchlist(exec, subscriber));
  std::vector<std::string> removed;
  std::vector<std::string> missing;
  // Each removed symbol leaves the in-memory list at once, so a second word naming the same stock
  // is reported as not on the watchlist.
  for (const auto word : words) {
    auto symbol = watched_symbol(symbols, word);
    // A word of a stock's name, as /watch takes it.
    if (!symbol) {
      auto match = market.find(word);
      // A name search only counts when the stock it finds is on the watchlist; a word naming any
      // other stock is reported as missing.
      if (match.stock &&
          std::find(symbols.begin(), symbols.end(), match.stock->symbol) != symbols.end())
        symbol = match.stock->symbol;
    }
    if (!symbol) {
      // shortened may return a view into buffer, so the text is copied into a string while buffer
      // is still alive.
      std::string buffer;
      missing.push_back(std::string(text::shortened(word, buffer)));
      continue;
    }
    TRY(watchlist_remove(exec, subscriber, *symbol));
    std::erase(symbols, *symbol);
    removed.push_back(*symbol);
  }
  std::string out;
  // Each part ends in its own newline, so the count line follows them directly.
  if (!removed.empty()) out += "Removed: " + symbol_list(removed) + "\n";
  if (!missing.empty()) out += "Not on your watchlist: " + symbol_list(missing) + "\n";
  return out + fmt::format("_{} stock{} on your watchlist: see /watchlist_", symbols.size(),
                           symbols.size() == 1 ? "" : "s");
}

Result<std::string> choose_daily(db::Executor& exec, std::int64_t subscriber,
                                 std::string_view argument) {
  const auto words = text::words(argument);
  // No argument shows the current choice and writes nothing.
  if (words.empty()) {
    const auto choice = TRY(daily_choice(exec, subscriber));
    return "After the close you receive " + text::bold(name_of(choice)) + ": " +
           text::plain(describe(choice)) +
           "\\.\nChange it with /daily files, summary, both or off\\.";
  }
  const auto choice = parse_daily_choice(words.front());
  // More than one word, or a word that is not a choice, is refused before anything is stored.
  if (words.size() > 1 || !choice) {
    return std::string("Choose one of files, summary, both or off, e\\.g\\. /daily summary");
  }
  TRY(set_daily_choice(exec, subscriber, *choice));
  return "Done\\. After the close you will receive " + text::bold(name_of(*choice)) + ": " +
         text::plain(describe(*choice)) + "\\.";
}

Result<std::string> choose_reports(db::Executor& exec, std::int64_t subscriber,
                                   std::string_view argument) {
  const auto words = text::words(argument);
  if (words.empty()) {
    const auto choice = TRY(reports_choice(exec, subscriber));
    return "You receive " + text::bold(name_of(choice)) + ": " + text::plain(describe(choice)) +
           "\\.\nChange it with /reports all, watchlist or off\\.";
  }
  // The same rules as /daily: only one known word is stored, and anything else is refused with an
  // example.
  const auto choice = parse_reports_choice(words.front());
  if (words.size() > 1 || !choice) {
    return std::string("Choose one of all, watchlist or off, e\\.g\\. /reports watchlist");
  }
  TRY(set_reports_choice(exec, subscriber, *choice));
  std::string out = "Done\\. You will receive " + text::bold(name_of(*choice)) + ": " +
                    text::plain(describe(*choice)) + "\\.";
  // The && keeps the watchlist from being read unless the new choice is watchlist, and a failed
  // read still fails the whole answer.
  if (*choice == ReportsChoice::watchlist && TRY(watchlist(exec, subscriber)).empty())
    out += "\nYour watchlist is empty: add stocks with /watch\\.";
  return out;
}

Result<std::string> forget(db::Executor& exec, std::int64_t subscriber) {
  // Nothing here checks that the sender is an active subscriber; whatever forget_subscriber finds
  // for this id is deleted.
  TRY(forget_subscriber(exec, subscriber));
  return std::string(
      "Everything stored about you is gone: your subscription, your choices and your "
      "watchlist\\. Send /start to begin afresh\\.");
}

Result<std::string> answer_stats(db::Executor& exec) {
  const auto stats = TRY(subscriber_stats(exec));
  const auto day = TRY(cse::model::latest_price_date(exec));
  const auto report = TRY(cse::model::Report::latest(exec));
  // by_word.at throws std::out_of_range for a word missing from the map, so subscriber_stats must
  // give a count for every word in the order passed.
  const auto counts = [](const std::map<std::string, std::int64_t>& by_word,
                         std::initializer_list<std::string_view> order) {
    std::string out;
    for (const auto word : order) {
      if (!out.empty()) out += ", ";
      out += fmt::format("{} {}", word, by_word.at(std::string(word)));
    }
    return out;
  };
  std::vector<std::vector<std::string>> rows = {
      {"Subscribers", fmt::format("{} active, {} inactive", stats.active, stats.inactive)},
      {"Watchlists", std::to_string(stats.with_watchlist)},
      {"/daily", counts(stats.daily, {"files", "summary", "both", "off"})},
      {"/reports", counts(stats.reports, {"all", "watchlist", "off"})},
      {"Price list", day ? date::format_date(*day) : "none"},
      {"Announcement", report ? date::format_date_time(report->uploaded_date) : "none"},
  };
  return text::bold("Statistics") + "\n" + text::table(rows, {Align::left, Align::left});
}

}  // namespace tolvane::telegram::model
