// The market answers: /price, /index, /movers and the daily summary (the cli's daily run
// uses it: nothing here draws, so the cli never loads Cairo). Each names the
// date of the list it comes from; tables go in monospaced blocks so the columns line up on a
// phone.
#include "telegram/model/answers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "cse/model/quote.hpp"
#include "db/db.hpp"
#include "telegram/model/answer_text.hpp"
#include "telegram/model/preferences.hpp"

namespace tolvane::telegram::model {
namespace {

using cse::model::Stock;
using text::Align;

// Used both in the usage text and as the example under words that match no stock.
constexpr std::string_view price_example = "/price JKH COMB";
// /movers lists five gains and five falls, while the daily summary lists three of each.
constexpr std::size_t movers_count = 5;
constexpr std::size_t summary_movers_count = 3;

// A stock's card for /price: name, then its figures in a block; figures not stored left out.
std::string stock_card(const Stock& s) {
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"Price", text::number(s.price)});
  rows.push_back(
      {"Change", text::change(s.change) + " (" + text::percent(s.percentage_change) + ")"});
  // A day range needs both ends. With only one stored, that end is shown under its own label; with
  // neither, no row is added.
  if (s.low && s.high) {
    rows.push_back({"Day range", text::number(*s.low) + " - " + text::number(*s.high)});
  } else if (s.low) {
    rows.push_back({"Low", text::number(*s.low)});
  } else if (s.high) {
    rows.push_back({"High", text::number(*s.high)});
  }
  if (s.tradevolume) rows.push_back({"Trades", text::count(*s.tradevolume)});
  if (s.sharevolume) rows.push_back({"Shares", text::count(*s.sharevolume)});
  if (s.turnover) rows.push_back({"Turnover", text::number(*s.turnover)});
  return text::bold(s.symbol) + " " + text::plain(s.name) + "\n" +
         text::table(rows, {Align::left, Align::left});
}

// Stored symbols are shown under the name users type, so ASI appears as ASPI. A symbol not in
// main_indices keeps its stored name.
std::string index_table(const std::vector<cse::model::IndexValue>& values) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& value : values) {
    std::string_view shown = value.symbol;
    for (const auto& index : text::main_indices)
      if (index.stored == value.symbol) shown = index.shown;
    rows.push_back({std::string(shown), text::number(value.value), text::change(value.change),
                    text::percent(value.percentage)});
  }
  return text::table(rows, text::stock_aligns);
}

std::vector<std::string> stored_index_symbols() {
  std::vector<std::string> symbols;
  for (const auto& index : text::main_indices) symbols.emplace_back(index.stored);
  return symbols;
}

std::string stock_table(const std::vector<Stock>& stocks) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& stock : stocks) rows.push_back(text::stock_row(stock));
  return text::table(rows, text::stock_aligns);
}

std::string breadth(const cse::model::Movers& movers) {
  return text::plain(
      fmt::format("Up {} · Down {} · Unchanged {}", movers.up, movers.down, movers.unchanged));
}

// The gains and falls, each under its heading, or a line saying there were none.
std::string movers_tables(const cse::model::Movers& movers, std::string_view gains_title,
                          std::string_view falls_title) {
  std::string out = text::bold(gains_title) + "\n";
  out += movers.gains.empty() ? "No stock rose\\." : stock_table(movers.gains);
  out += "\n" + text::bold(falls_title) + "\n";
  out += movers.falls.empty() ? "No stock fell\\." : stock_table(movers.falls);
  return out;
}

}  // namespace

// The word count is checked before the market day. A bad count is therefore answered with the
// usage even when no price list is stored.
std::string answer_price(const Market& market, std::string_view arguments) {
  const auto words = text::words(arguments);
  if (auto refused = text::refuse_count(
          words.size(), price_symbol_limit,
          "Send /price with 1 to 10 symbols, e\\.g\\. " + text::plain(price_example)))
    return std::move(*refused);
  if (!market.day()) return std::string(text::no_price_list);

  const auto named = text::named_stocks(market, words);
  std::string out;
  // Cards are separated by blank lines, and misses follow the found stocks. The date of the price
  // list always closes the answer.
  for (const auto& stock : named.stocks) out += stock_card(stock) + "\n\n";
  if (!named.misses.empty()) out += text::not_matched(named.misses, price_example) + "\n\n";
  return out + text::price_list_of(*market.day());
}

// Uses index_day, which is separate from the price list day, so /index can answer whenever index
// values are stored.
std::string answer_index(const Market& market) {
  const auto& day = market.index_day();
  if (!day) return std::string("No index values are stored yet\\.");
  const auto values = market.indices(stored_index_symbols());
  if (values.empty()) return "No ASPI or S&P SL20 value is stored for " + text::day(*day) + "\\.";
  return text::bold("Market indices") + "\n" + index_table(values) + "\n" +
         text::price_list_of(*day);
}

std::string answer_movers(const Market& market) {
  const auto& day = market.day();
  if (!day) return std::string(text::no_price_list);
  // The market decides the gains, falls, breadth counts and turnover; at most five stocks go in
  // each table.
  const auto movers = market.movers(movers_count);
  return movers_tables(movers, "Top gains", "Top falls") + "\n" + breadth(movers) + "\nTurnover " +
         text::plain(text::number(movers.turnover)) + "\n" + text::price_list_of(*day);
}

// Loads the day's market once and builds the shared text once, so for_subscriber only appends each
// watchlist. The index table is left out when no index value is stored, while breadth and movers
// always appear.
Result<DailySummary> DailySummary::prepare(db::Executor& exec, const date::Date& day) {
  auto market = TRY(Market::of(exec, day));
  const auto indices = market.indices(stored_index_symbols());
  const auto movers = market.movers(summary_movers_count);
  std::string summary = text::bold("Market summary") + "\n";
  if (!indices.empty()) summary += index_table(indices) + "\n";
  summary += breadth(movers) + "\n" + movers_tables(movers, "Top gains", "Top falls");
  return DailySummary(day, std::move(market), std::move(summary));
}

Result<std::string> DailySummary::for_subscriber(db::Executor& exec,
                                                 std::int64_t subscriber) const {
  // A failing watchlist query fails this subscriber's text only; the shared summary is untouched.
  const auto symbols = TRY(watchlist(exec, subscriber));
  std::string out = summary_ + "\n" + text::bold("Your watchlist") + "\n";
  if (symbols.empty()) {
    out += "_Add stocks with /watch to see them here\\._";
  } else {
    std::vector<std::vector<std::string>> rows;
    for (const auto& symbol : symbols) {
      // The pointer is null when the symbol is not in the day's market. That row reads "not
      // listed", and table() trims the two empty cells from the line end.
      const Stock* stock = market_.stock(symbol);
      rows.push_back(stock ? text::stock_row(*stock)
                           : std::vector<std::string>{symbol, "not listed", "", ""});
    }
    out += text::table(rows, text::stock_aligns);
  }
  return out + "\n" + text::price_list_of(day_);
}

}  // namespace tolvane::telegram::model
