// Questions answered from the stored price lists: finding a stock by what a user typed, a
// stock's line of a list, the indices, the day's movers and the closing values of a stock or
// an index over the last price lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/text.hpp"
#include "cse/model/stock.hpp"
#include "date/date.hpp"

namespace tolvane::db {
class Executor;
}

namespace tolvane::cse::model {

// Every query below fails with model::quote and the database's message.

// The date of the latest stored price list of stocks (`daily_stock`), none when empty.
Result<std::optional<date::Date>> latest_price_date(db::Executor& exec);

// What a typed word names in a price list.
struct StockMatch {
  // The one stock it names, when it names one.
  std::optional<Stock> stock;
  // Otherwise the stocks whose name contains the word (at most `name_match_limit`, by
  // symbol), or several stocks whose symbols start with the bare word and ".".
  std::vector<Stock> candidates;
  bool more = false;  // more candidates than listed
};

inline constexpr std::size_t name_match_limit = 5;

// One stored index value.
struct IndexValue {
  std::string symbol;  // as stored: "ASI", "S&P SL20"
  double value = 0;
  double change = 0;
  double percentage = 0;
};

// The day's largest gains and falls by change % among the stocks that traded (trades > 0),
// how many of those went up, down or stayed, and the day's turnover of all stocks.
struct Movers {
  std::vector<Stock> gains;  // largest first
  std::vector<Stock> falls;  // largest fall first
  std::int64_t up = 0;
  std::int64_t down = 0;
  std::int64_t unchanged = 0;
  double turnover = 0;
};

// The items whose symbol (`symbol_of` an item) a typed word names, without regard to case: the
// one whose symbol is the word; for a bare word the one whose symbol is its ".N0000" line,
// else every one whose symbol starts with the word and ".". Empty when the word names none.
template <class Item, class SymbolOf>
std::vector<const Item*> named_by_symbol(const std::vector<Item>& items, std::string_view word,
                                         SymbolOf symbol_of) {
  for (const auto& item : items)
    if (core::iequals(symbol_of(item), word)) return {&item};
  if (word.empty() || word.find('.') != std::string_view::npos) return {};
  const std::string line = std::string(word) + ".N0000";
  for (const auto& item : items)
    if (core::iequals(symbol_of(item), line)) return {&item};
  const std::string prefix = std::string(word) + ".";
  std::vector<const Item*> prefixed;
  for (const auto& item : items)
    if (core::istarts_with(symbol_of(item), prefix)) prefixed.push_back(&item);
  return prefixed;
}

// One day's price list and index values, read once and then asked in memory: a question
// about a list of a few hundred stocks costs microseconds, and no lock of the database.
class Market {
 public:
  Market() = default;
  // The latest stored price list and the latest stored index values (their dates may differ).
  static Result<Market> latest(db::Executor& exec);
  // The price list and the index values of `day`.
  static Result<Market> of(db::Executor& exec, const date::Date& day);

  // The date of the price list, none when no list is stored; likewise of the index values.
  const std::optional<date::Date>& day() const { return day_; }
  const std::optional<date::Date>& index_day() const { return index_day_; }

  // Matches `word` without regard to letter case: the symbol itself; for a bare word its
  // ".N0000" line, else the one symbol starting with the word and "."; else the stocks whose
  // names contain the word (one such stock is the match).
  StockMatch find(std::string_view word) const;
  // The stock with exactly `symbol`, none when not listed.
  const Stock* stock(std::string_view symbol) const;
  // The values of `symbols`, in the order asked; a symbol not stored is left out.
  std::vector<IndexValue> indices(const std::vector<std::string>& symbols) const;
  Movers movers(std::size_t count) const;

 private:
  std::optional<date::Date> day_;
  std::vector<Stock> stocks_;  // by symbol, as bytes
  std::optional<date::Date> index_day_;
  std::vector<IndexValue> indices_;
};

// One closing value.
struct Close {
  date::Date day;
  double value = 0;
};

// The closing values of the last `days` stored lists holding the stock (exact symbol) or the
// index (stored symbol), oldest first.
Result<std::vector<Close>> stock_closes(db::Executor& exec, std::string_view symbol,
                                        std::size_t days);
Result<std::vector<Close>> index_closes(db::Executor& exec, std::string_view symbol,
                                        std::size_t days);

}  // namespace tolvane::cse::model
