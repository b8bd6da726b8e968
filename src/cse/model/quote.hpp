// Questions answered from the stored price lists: finding a stock by what a user typed, a
// stock's line of the latest list, the two main indices, the day's movers and the closing
// values of a stock or an index over the last price lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "cse/model/stock.hpp"
#include "date/date.hpp"

namespace tolvane::db {
class Executor;
}

namespace tolvane::cse::model {

// Every query below fails with model::quote and the database's message.

// The date of the latest stored price list of stocks (`daily_stock`), none when empty.
Result<std::optional<date::Date>> latest_price_date(db::Executor& exec);
// The date of the latest stored index values (`daily_index`), none when empty.
Result<std::optional<date::Date>> latest_index_date(db::Executor& exec);

// What a typed word names in the price list of one day.
struct StockMatch {
  // The one stock it names, when it names one.
  std::optional<Stock> stock;
  // Otherwise the stocks whose name contains the word (at most `name_match_limit`, by
  // symbol), or several stocks whose symbols start with the bare word and ".".
  std::vector<Stock> candidates;
  bool more = false;  // more candidates than listed
};

inline constexpr std::size_t name_match_limit = 5;

// Matches `word` against the list of `day`, without regard to letter case: the symbol
// itself; for a bare word its ".N0000" line, else the one symbol starting with the word and
// "."; else the stocks whose names contain the word (one such stock is the match).
Result<StockMatch> find_stock(db::Executor& exec, const date::Date& day, std::string_view word);

// The stock with exactly `symbol` in the list of `day`, none when not there.
Result<std::optional<Stock>> stock_of(db::Executor& exec, const date::Date& day,
                                      std::string_view symbol);

// One stored index value.
struct IndexValue {
  std::string symbol;  // as stored: "ASI", "S&P SL20"
  double value = 0;
  double change = 0;
  double percentage = 0;
};

// The stored values of `symbols` on `day`, in the order asked; a symbol not stored is left
// out.
Result<std::vector<IndexValue>> indices_of(db::Executor& exec, const date::Date& day,
                                           const std::vector<std::string>& symbols);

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
Result<Movers> movers_of(db::Executor& exec, const date::Date& day, std::size_t count);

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
