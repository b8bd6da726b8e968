// Read-only queries over `daily_stock` and `daily_index`. Each list lookup narrows by the
// date first (the primary key's leading column); the closing values go by the symbol index.
#include "cse/model/quote.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "db/db.hpp"

namespace tolvane::cse::model {
namespace {

#define STOCK_COLUMNS                                                                          \
  "`internal_id` , `name` , `symbol` , `price` , `high` , `low` , `change` , `change_pcnt` , " \
  "`trades` , `shares` , `turnover` "

constexpr std::string_view kLatestStock = "SELECT MAX(`date`) FROM `daily_stock`";
constexpr std::string_view kLatestIndex = "SELECT MAX(`date`) FROM `daily_index`";
constexpr std::string_view kExact =
    "SELECT " STOCK_COLUMNS "FROM `daily_stock` WHERE `date` = $1 AND `symbol` = $2 COLLATE NOCASE";
constexpr std::string_view kExactBinary =
    "SELECT " STOCK_COLUMNS "FROM `daily_stock` WHERE `date` = $1 AND `symbol` = $2";
// $2 is the bare word and "."; LIKE would read "_" and "%" in it as patterns.
constexpr std::string_view kPrefix =
    "SELECT " STOCK_COLUMNS
    "FROM `daily_stock` WHERE `date` = $1 AND "
    "substr(`symbol`, 1, length($2)) = $2 COLLATE NOCASE ORDER BY `symbol`";
// instr on lower-cased texts: ASCII letters without regard to case, other bytes as they are.
constexpr std::string_view kName = "SELECT " STOCK_COLUMNS
                                   "FROM `daily_stock` WHERE `date` = $1 AND "
                                   "instr(lower(`name`), lower($2)) > 0 ORDER BY `symbol` LIMIT $3";
constexpr std::string_view kIndex =
    "SELECT `symbol` , `price` , `change` , `change_pcnt` FROM `daily_index` "
    "WHERE `date` = $1 AND `symbol` = $2";
constexpr std::string_view kGains =
    "SELECT " STOCK_COLUMNS
    "FROM `daily_stock` WHERE `date` = $1 AND COALESCE(CAST(`trades` AS INTEGER), 0) > 0 AND "
    "CAST(`change_pcnt` AS REAL) > 0 ORDER BY CAST(`change_pcnt` AS REAL) DESC , `symbol` "
    "LIMIT $2";
constexpr std::string_view kFalls =
    "SELECT " STOCK_COLUMNS
    "FROM `daily_stock` WHERE `date` = $1 AND COALESCE(CAST(`trades` AS INTEGER), 0) > 0 AND "
    "CAST(`change_pcnt` AS REAL) < 0 ORDER BY CAST(`change_pcnt` AS REAL) ASC , `symbol` "
    "LIMIT $2";
constexpr std::string_view kBreadth =
    "SELECT COALESCE(SUM(CAST(`change` AS REAL) > 0 AND t), 0) , "
    "COALESCE(SUM(CAST(`change` AS REAL) < 0 AND t), 0) , "
    "COALESCE(SUM(CAST(`change` AS REAL) = 0 AND t), 0) , "
    "COALESCE(SUM(CAST(`turnover` AS REAL)), 0) FROM ( SELECT * , "
    "COALESCE(CAST(`trades` AS INTEGER), 0) > 0 AS t FROM `daily_stock` WHERE `date` = $1 )";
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

date::Date read_date(const db::Row& row, int column) {
  auto day = date::parse_date(row.text(column));
  if (!day) throw core::DecodeError("invalid date \"" + row.text(column) + "\" in a price list");
  return *day;
}

Result<std::optional<date::Date>> latest(db::Executor& exec, std::string_view sql) {
  auto day = exec.one(sql, {}, [](const db::Row& row) -> std::optional<date::Date> {
    if (row.is_null(0)) return std::nullopt;  // an empty table
    return read_date(row, 0);
  });
  if (!day) return failed(day.error(), "Find the latest price list");
  return *day;
}

Result<std::vector<Stock>> stocks(db::Executor& exec, std::string_view sql, db::Params params) {
  auto rows = exec.all(sql, params, read_stock);
  if (!rows) return failed(rows.error(), "Read the price list");
  return std::move(*rows);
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
  return latest(exec, kLatestStock);
}

Result<std::optional<date::Date>> latest_index_date(db::Executor& exec) {
  return latest(exec, kLatestIndex);
}

Result<StockMatch> find_stock(db::Executor& exec, const date::Date& day, std::string_view word) {
  const std::string list = date::format_date(day);
  StockMatch match;
  // The exchange writes its symbols in capitals: the word in capitals is found by the primary
  // key, and only a word that is no symbol so written pays for the scans below.
  std::string capitals(word);
  std::transform(capitals.begin(), capitals.end(), capitals.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
  const bool bare = word.find('.') == std::string_view::npos;
  for (const std::string& symbol : {capitals, bare ? capitals + ".N0000" : std::string()}) {
    if (symbol.empty()) continue;
    auto found = TRY(stocks(exec, kExactBinary, {list, symbol}));
    if (!found.empty()) {
      match.stock = std::move(found.front());
      return match;
    }
  }
  auto exact = TRY(stocks(exec, kExact, {list, word}));
  if (!exact.empty()) {
    match.stock = std::move(exact.front());
    return match;
  }
  if (word.empty()) return match;
  if (word.find('.') == std::string_view::npos) {
    auto line = TRY(stocks(exec, kExact, {list, std::string(word) + ".N0000"}));
    if (!line.empty()) {
      match.stock = std::move(line.front());
      return match;
    }
    auto prefixed = TRY(stocks(exec, kPrefix, {list, std::string(word) + "."}));
    if (prefixed.size() == 1) {
      match.stock = std::move(prefixed.front());
      return match;
    }
    if (!prefixed.empty()) {
      match.more = prefixed.size() > name_match_limit;
      prefixed.resize(std::min(prefixed.size(), name_match_limit));
      match.candidates = std::move(prefixed);
      return match;
    }
  }
  auto named =
      TRY(stocks(exec, kName, {list, word, static_cast<std::int64_t>(name_match_limit + 1)}));
  if (named.size() == 1) {
    match.stock = std::move(named.front());
    return match;
  }
  match.more = named.size() > name_match_limit;
  named.resize(std::min(named.size(), name_match_limit));
  match.candidates = std::move(named);
  return match;
}

Result<std::optional<Stock>> stock_of(db::Executor& exec, const date::Date& day,
                                      std::string_view symbol) {
  auto found = TRY(stocks(exec, kExactBinary, {date::format_date(day), symbol}));
  if (found.empty()) return std::optional<Stock>();
  return std::optional<Stock>(std::move(found.front()));
}

Result<std::vector<IndexValue>> indices_of(db::Executor& exec, const date::Date& day,
                                           const std::vector<std::string>& symbols) {
  const std::string list = date::format_date(day);
  std::vector<IndexValue> values;
  for (const auto& symbol : symbols) {
    auto value = exec.first(kIndex, {list, symbol}, [](const db::Row& row) {
      return IndexValue{row.text(0), row.real(1), row.real(2), row.real(3)};
    });
    if (!value) return failed(value.error(), "Read the index values");
    if (*value) values.push_back(std::move(**value));
  }
  return values;
}

Result<Movers> movers_of(db::Executor& exec, const date::Date& day, std::size_t count) {
  const std::string list = date::format_date(day);
  const auto limit = static_cast<std::int64_t>(count);
  Movers movers;
  movers.gains = TRY(stocks(exec, kGains, {list, limit}));
  movers.falls = TRY(stocks(exec, kFalls, {list, limit}));
  auto breadth = exec.one(kBreadth, {list}, [&](const db::Row& row) {
    movers.up = row.integer(0);
    movers.down = row.integer(1);
    movers.unchanged = row.integer(2);
    movers.turnover = row.real(3);
    return true;
  });
  if (!breadth) return failed(breadth.error(), "Count the day's movers");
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
