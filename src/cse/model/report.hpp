// A published financial announcement, where its file lives, and the `report` table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "date/date.hpp"

namespace tolvane::db {
class Executor;
class Transaction;
}  // namespace tolvane::db

namespace tolvane::cse::model {

struct Report {
  std::uint32_t id = 0;  // the exchange's identifier of the announcement
  std::string symbol;
  std::string name;
  std::string path;  // of the file on the exchange's file host, as received
  std::string file_text;
  date::DateTime uploaded_date;

  bool operator==(const Report&) const = default;

  // The absolute address of the report file: `path` resolved as a reference against
  // `files_base` (RFC 3986), after percent-encoding what a URL path may not hold; a path
  // starting "upload_report_file/" gets "cmt/" in front. Fails with
  // cse::Report::url when the base or the result is not a valid URL.
  Result<std::string> url(std::string_view files_base) const;

  // Inserts `report` on the caller's transaction unless its id is stored already; returns
  // whether it was inserted. Fails with model::Report::create.
  static Result<bool> create(db::Transaction& transaction, const Report& report);

  // The stored report with the latest date; none when there is none. Fails with
  // model::Report::latest.
  static Result<std::optional<Report>> latest(db::Executor& executor);

  // The stored reports whose announcement has not gone out yet, earliest upload first.
  // Fails with model::Report::unannounced.
  static Result<std::vector<Report>> unannounced(db::Executor& executor);

  // Marks report `id` as announced; no id marks every stored report. Fails with
  // model::Report::announced.
  static Result<void> mark_announced(db::Executor& executor, std::optional<std::uint32_t> id);
};

}  // namespace tolvane::cse::model
