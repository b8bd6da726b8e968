// One market index as the exchange sends it, and its rows in `daily_index`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "date/date.hpp"

namespace tolvane::db {
class Transaction;
}

namespace tolvane::cse::model {

struct Index {
  std::uint32_t id = 0;  // the exchange's internal identifier
  std::string index_name;
  std::string index_code_sp;  // "ASI", "S&P SL20", ...
  float index_value = 0;
  float change = 0;
  double percentage = 0;

  bool operator==(const Index&) const = default;

  // Upserts every index of `indices` as a value of `date`, in order, on the caller's
  // transaction; the caller commits. Fails with model::Index::update or model::Index::create.
  static Result<void> save(db::Transaction& transaction, const date::Date& date,
                           const std::vector<Index>& indices);
};

}  // namespace tolvane::cse::model
