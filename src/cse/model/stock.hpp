// One stock's trading figures as the exchange sends them, and their rows in `daily_stock`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "date/date.hpp"

namespace tolvane::db {
class Executor;
class Row;
class Pool;
}  // namespace tolvane::db

namespace tolvane::cse::model {

struct Stock {
  std::uint32_t id = 0;  // the exchange's internal identifier
  std::string name;
  std::string symbol;
  float price = 0;
  std::optional<float> high;
  std::optional<float> low;
  float change = 0;
  double percentage_change = 0;
  std::optional<std::uint32_t> tradevolume;
  std::optional<std::uint32_t> sharevolume;
  std::optional<double> turnover;

  bool operator==(const Stock&) const = default;

  // Upserts every stock of `stocks` as the list of `date`, in order, in one transaction of
  // its own: either the whole list is stored or none of it. Fails with model::Stock::save
  // naming the failing stock, or with the begin/commit diagnostics of the database.
  static Result<void> save(db::Pool& pool, const date::Date& date,
                           const std::vector<Stock>& stocks);
};

// The stocks of one trading day, in the order received or read.
struct StockList {
  std::vector<Stock> stocks;

  bool operator==(const StockList&) const = default;

  // The stored list of `date`, in the order SQLite returns it (none stored: empty).
  // Fails with model::StockList::load.
  static Result<StockList> load(db::Executor& executor, const date::Date& date);

  // The list of the latest stored date. An empty table fails with model::StockList::recent.
  static Result<StockList> recent(db::Executor& executor);
};

// A stock from a row whose columns are, in this order: id, name, symbol, price, high, low,
// change, percentage_change, tradevolume, sharevolume, turnover. Throws core::DecodeError
// like the row's readers.
Stock read_stock(const db::Row& row);

}  // namespace tolvane::cse::model
