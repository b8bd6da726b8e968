// Storing the daily values of the market indices.
#include "cse/model/index.hpp"

#include <fmt/format.h>

#include <string_view>

#include "db/db.hpp"

namespace tolvane::cse::model {
namespace {

// The lookup is keyed by date and index code together, so each index has at most one row per day
// as written here; any returned row sends upsert down the update path.
constexpr std::string_view kLookup =
    "SELECT `symbol` FROM `daily_index` WHERE `date` = $1 AND `symbol` = $2";
// Placeholders $1 and $2 hold the key, so upsert's argument list starts with date and code and
// then gives the values in $3..$7 order.
constexpr std::string_view kUpdate =
    "UPDATE `daily_index` SET `internal_id` = $3 , `name` = $4 , `price` = $5 , `change` = $6 , "
    "`change_pcnt` = $7 WHERE `date` = $1 AND `symbol` = $2";
// The column order here differs from kUpdate, which is why the insert call lists its arguments in
// a different order.
constexpr std::string_view kInsert =
    "INSERT INTO `daily_index` ( `date` , `internal_id` , `name` , `symbol` , `price` , "
    "`change` , `change_pcnt` ) VALUES ($1, $2, $3, $4, $5, $6, $7)";

Diagnostic save_failed(std::string_view code, std::string_view index_code,
                       const Diagnostic& cause) {
  return Diagnostic::make(code, cause.message)
      .wrap(fmt::format("Save index {} to database", index_code));
}

Result<void> upsert(db::Transaction& tx, const std::string& date, const Index& i) {
  auto found = tx.one(kLookup, {date, i.index_code_sp}, [](const db::Row&) { return true; });
  // A failed lookup counts as "not stored yet": the insert then shows any real fault.
  if (found) {
    auto updated = tx.execute(kUpdate, {date, i.index_code_sp, i.id, i.index_name, i.index_value,
                                        i.change, i.percentage});
    if (!updated) return save_failed("model::Index::update", i.index_code_sp, updated.error());
    return {};
  }
  auto inserted = tx.execute(
      kInsert, {date, i.id, i.index_name, i.index_code_sp, i.index_value, i.change, i.percentage});
  if (!inserted) return save_failed("model::Index::create", i.index_code_sp, inserted.error());
  return {};
}

}  // namespace

Result<void> Index::save(db::Transaction& transaction, const date::Date& date,
                         const std::vector<Index>& indices) {
  const std::string day = date::format_date(date);
  // The date text is formatted once for all indices; TRY returns at the first failing index and
  // leaves the earlier upserts on the caller's transaction.
  for (const Index& index : indices) TRY(upsert(transaction, day, index));
  return {};
}

}  // namespace tolvane::cse::model
