// Storing and reading the latest beta values of each stock.
#include "cse/model/beta.hpp"

#include <fmt/format.h>

#include <string_view>

#include "db/db.hpp"

namespace tolvane::cse::model {
namespace {

constexpr std::string_view kLookup = "SELECT `symbol` FROM `stock_beta` WHERE `symbol` = $1";
// Either value differing changes the row, so a changed beta is never dropped; IS NOT tells
// NULL from a number where <> would yield NULL.
constexpr std::string_view kUpdate =
    "UPDATE `stock_beta` SET `asi` = $2 , `snp` = $3 WHERE `symbol` = $1 AND (`asi` IS NOT $2 "
    "OR `snp` IS NOT $3)";
constexpr std::string_view kInsert =
    "INSERT INTO `stock_beta` ( `symbol` , `asi` , `snp` ) VALUES ($1, $2, $3)";
constexpr std::string_view kGet =
    "SELECT `symbol` , `asi` , `snp` FROM `stock_beta` ORDER BY `symbol`";

Diagnostic update_failed(std::string_view symbol, const Diagnostic& cause) {
  return Diagnostic::make("model::Beta::update", cause.message)
      .wrap(fmt::format("Updating stock beta record {} to database", symbol));
}

Diagnostic create_failed(std::string_view symbol, const Diagnostic& cause) {
  return Diagnostic::make("model::Beta::create", cause.message)
      .wrap(fmt::format("Creating record for index {} to database", symbol));
}

Diagnostic get_failed(const Diagnostic& cause) {
  return Diagnostic::make("model::Beta::get", cause.message)
      .wrap("Get all stock beta values from database");
}

}  // namespace

Result<bool> Beta::save(db::Executor& executor, const Beta& beta) {
  auto found = executor.one(kLookup, {beta.symbol}, [](const db::Row&) { return true; });
  // A failed lookup counts as "not stored yet": the insert then shows any real fault.
  if (found) {
    auto updated = executor.execute(kUpdate, {beta.symbol, beta.asi, beta.snp});
    if (!updated) return update_failed(beta.symbol, updated.error());
    return *updated > 0;
  }
  auto inserted = executor.execute(kInsert, {beta.symbol, beta.asi, beta.snp});
  if (!inserted) return create_failed(beta.symbol, inserted.error());
  return *inserted > 0;
}

Result<std::vector<Beta>> Beta::get(db::Executor& executor) {
  auto betas = executor.all(kGet, {}, [](const db::Row& row) {
    return Beta{row.text(0), row.optional(1, &db::Row::real32), row.optional(2, &db::Row::real32)};
  });
  if (!betas) return get_failed(betas.error());
  return std::move(*betas);
}

}  // namespace tolvane::cse::model
