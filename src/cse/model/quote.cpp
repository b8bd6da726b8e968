// A day's price list and index values read into memory and asked there, and the closing values
// over the last lists, read by the symbol index.
#include "cse/model/quote.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/text.hpp"
#include "db/db.hpp"

namespace tolvane::cse::model {
namespace {

// The shared column list is in the order read_stock expects, and the trailing space lets it join
// "FROM" in kList.
#define STOCK_COLUMNS                                                                          \
  "`internal_id` , `name` , `symbol` , `price` , `high` , `low` , `change` , `change_pcnt` , " \
  "`trades` , `shares` , `turnover` "

constexpr std::string_view kLatestStock = "SELECT MAX(`date`) FROM `daily_stock`";
constexpr std::string_view kLatestIndex = "SELECT MAX(`date`) FROM `daily_index`";
// The ORDER BY gives stocks_ the sorted order that the binary search in Market::stock relies on.
constexpr std::string_view kList =
    "SELECT " STOCK_COLUMNS "FROM `daily_stock` WHERE `date` = $1 ORDER BY `symbol`";
constexpr std::string_view kIndices =
    "SELECT `symbol` , `price` , `change` , `change_pcnt` FROM `daily_index` WHERE `date` = $1";
// DESC with LIMIT picks the newest `days` rows; closes() then reverses them so the result runs
// oldest first.
constexpr std::string_view kStockCloses =
    "SELECT `date` , `price` FROM `daily_stock` WHERE `symbol` = $1 ORDER BY `date` DESC "
    "LIMIT $2";
constexpr std::string_view kIndexCloses =
    "SELECT `date` , `price` FROM `daily_index` WHERE `symbol` = $1 ORDER BY `date` DESC "
    "LIMIT $2";

#undef STOCK_COLUMNS

Diagnostic failed(const Diagnostic& cause, std::string_view what) {
  return Diagnostic::make("model::quote", cause.message).wrap(what);
}

// Throws rather than returning an error, so a malformed stored date stops the whole read in which
// its row appears.
date::Date read_date(const db::Row& row, int column) {
  auto day = date::parse_date(row.text(column));
  if (!day) throw core::DecodeError("invalid date \"" + row.text(column) + "\" in a price list");
  return *day;
}

// MAX over an empty table yields one row whose column is NULL, which becomes an empty optional
// rather than a failure.
Result<std::optional<date::Date>> latest_date(db::Executor& exec, std::string_view sql) {
  auto day = exec.one(sql, {}, [](const db::Row& row) -> std::optional<date::Date> {
    if (row.is_null(0)) return std::nullopt;  // an empty table
    return read_date(row, 0);
  });
  if (!day) return failed(day.error(), "Find the latest price list");
  return *day;
}

Result<std::vector<Close>> closes(db::Executor& exec, std::string_view sql, std::string_view symbol,
                                  std::size_t days) {
  auto rows = exec.all(sql, {symbol, static_cast<std::int64_t>(days)}, [](const db::Row& row) {
    return Close{read_date(row, 0), row.real(1)};
  });
  if (!rows) return failed(rows.error(), fmt::format("Read the closing values of {}", symbol));
  std::reverse(rows->begin(), rows->end());
  return std::move(*rows);
}

}  // namespace

Result<std::optional<date::Date>> latest_price_date(db::Executor& exec) {
  return latest_date(exec, kLatestStock);
}

Result<Market> Market::of(db::Executor& exec, const date::Date& day) {
  const std::string list = date::format_date(day);
  Market market;
  auto stocks = exec.all(kList, {list}, read_stock);
  if (!stocks) return failed(stocks.error(), "Read the price list");
  // A day with no stored list leaves day_ empty, so callers can tell "no list" from a list read
  // for that day; index_day_ follows the same rule below.
  if (!stocks->empty()) market.day_ = day;
  market.stocks_ = std::move(*stocks);
  auto indices = exec.all(kIndices, {list}, [](const db::Row& row) {
    return IndexValue{row.text(0), row.real(1), row.real(2), row.real(3)};
  });
  if (!indices) return failed(indices.error(), "Read the index values");
  if (!indices->empty()) market.index_day_ = day;
  market.indices_ = std::move(*indices);
  return market;
}

Result<Market> Market::latest(db::Executor& exec) {
  // Stocks and indices are dated separately: with the price list stored one day later than the
  // indices, for example, the stocks come from the list's day and the indices from their own day.
  const auto day = TRY(latest_date(exec, kLatestStock));
  const auto index_day = TRY(latest_date(exec, kLatestIndex));
  Market market;
  if (day) market = TRY(of(exec, *day));
  // When both dates match, the first call has already loaded the indices; otherwise a second read
  // of the index day supplies them, and the stocks it also reads are discarded.
  if (index_day && index_day != day) {
    auto indices = TRY(of(exec, *index_day));
    market.index_day_ = indices.index_day_;
    market.indices_ = std::move(indices.indices_);
  }
  return market;
}

const Stock* Market::stock(std::string_view symbol) const {
  // Binary search by byte comparison of symbols; an exact match is required, so a symbol typed in
  // lowercase is not found here.
  const auto at =
      std::lower_bound(stocks_.begin(), stocks_.end(), symbol,
                       [](const Stock& s, std::string_view key) { return s.symbol < key; });
  return at != stocks_.end() && at->symbol == symbol ? &*at : nullptr;
}

StockMatch Market::find(std::string_view word) const {
  StockMatch match;
  const auto found = [&](const Stock& stock) {
    match.stock = stock;
    return match;
  };
  // Several stocks: the first few by symbol, one of them the answer.
  const auto listed = [&](std::vector<const Stock*> stocks) {
    // A single candidate becomes the match itself; with eight candidates, for example, the first
    // five by symbol are kept and `more` is set.
    if (stocks.size() == 1) return found(*stocks.front());
    match.more = stocks.size() > name_match_limit;
    stocks.resize(std::min(stocks.size(), name_match_limit));
    for (const Stock* stock : stocks) match.candidates.push_back(*stock);
    return match;
  };
  // The exchange writes its symbols in capitals: the word in capitals is looked up by
  // halving, and only a word that is no symbol so written pays for the scans below.
  const std::string capitals = core::to_upper(word);
  if (const Stock* stock = this->stock(capitals)) return found(*stock);
  if (!word.empty() && word.find('.') == std::string_view::npos)
    if (const Stock* stock = this->stock(capitals + ".N0000")) return found(*stock);
  // A case-insensitive linear pass that covers a symbol typed in another case and the prefix
  // search over "word." symbols.
  auto by_symbol =
      named_by_symbol(stocks_, word, [](const Stock& s) -> const std::string& { return s.symbol; });
  if (!by_symbol.empty()) return listed(std::move(by_symbol));
  // An empty word would be contained in every name, so the search stops here with no stock and no
  // candidates.
  if (word.empty()) return match;
  std::vector<const Stock*> named;
  for (const auto& stock : stocks_)
    if (core::icontains(stock.name, word)) named.push_back(&stock);
  return listed(std::move(named));
}

std::vector<IndexValue> Market::indices(const std::vector<std::string>& symbols) const {
  std::vector<IndexValue> values;
  // The output follows the order of `symbols`; a symbol asked for twice appears twice.
  for (const auto& symbol : symbols)
    for (const auto& value : indices_)
      if (value.symbol == symbol) values.push_back(value);
  return values;
}

Movers Market::movers(std::size_t count) const {
  Movers movers;
  std::vector<const Stock*> gains, falls;
  for (const auto& stock : stocks_) {
    // Turnover sums all stocks, traded or not, with a missing figure counted as zero; only the
    // counts and the gain and fall lists skip stocks with no trades.
    movers.turnover += stock.turnover.value_or(0);
    if (stock.tradevolume.value_or(0) == 0) continue;
    // Up, down and unchanged are judged by the absolute change, while gains and falls below are
    // chosen by the percentage change.
    if (stock.change > 0)
      ++movers.up;
    else if (stock.change < 0)
      ++movers.down;
    else
      ++movers.unchanged;
    if (stock.percentage_change > 0) gains.push_back(&stock);
    if (stock.percentage_change < 0) falls.push_back(&stock);
  }
  // The list is by symbol: a stable sort keeps that order among equal changes.
  const auto take = [count](std::vector<const Stock*>& stocks, auto before) {
    std::stable_sort(stocks.begin(), stocks.end(), before);
    std::vector<Stock> taken;
    // Takes at most `count` stocks; a count of zero yields empty lists.
    for (std::size_t i = 0; i < std::min(count, stocks.size()); ++i) taken.push_back(*stocks[i]);
    return taken;
  };
  movers.gains = take(gains, [](const Stock* a, const Stock* b) {
    return a->percentage_change > b->percentage_change;
  });
  movers.falls = take(falls, [](const Stock* a, const Stock* b) {
    return a->percentage_change < b->percentage_change;
  });
  return movers;
}

Result<std::vector<Close>> stock_closes(db::Executor& exec, std::string_view symbol,
                                        std::size_t days) {
  return closes(exec, kStockCloses, symbol, days);
}

Result<std::vector<Close>> index_closes(db::Executor& exec, std::string_view symbol,
                                        std::size_t days) {
  return closes(exec, kIndexCloses, symbol, days);
}

}  // namespace tolvane::cse::model
