// A stock's beta values against the two market indices, and the `stock_beta` table.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tolvane::db {
class Executor;
}

namespace tolvane::cse::model {

struct Beta {
  std::string symbol;
  // None where the exchange gives no value (never 0: that would claim no link to the market).
  std::optional<float> asi;  // against the ASPI
  std::optional<float> snp;  // against the S&P SL20

  bool operator==(const Beta&) const = default;

  // Stores `beta` (inserted when its symbol is new, updated when either value differs, a
  // missing value counting as a value of its own);
  // returns whether a row changed. Fails with model::Beta::update or model::Beta::create.
  static Result<bool> save(db::Executor& executor, const Beta& beta);

  // Every stored beta, ascending by symbol. Fails with model::Beta::get.
  static Result<std::vector<Beta>> get(db::Executor& executor);
};

}  // namespace tolvane::cse::model
