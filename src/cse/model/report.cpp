// Published financial announcements: the address of their file, and the `report` table.
#include "cse/model/report.hpp"

#include <fmt/format.h>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "core/text.hpp"
#include "db/db.hpp"

namespace tolvane::cse::model {
namespace {

// The existence check uses the exchange's id only, so create skips a report it sees again rather
// than overwriting it.
constexpr std::string_view kLookup = "SELECT `internal_id` FROM `report` WHERE `internal_id` = $1";
constexpr std::string_view kInsert =
    "INSERT INTO `report` ( `internal_id` , `path` , `date` , `text` , `name` , `symbol` ) "
    "VALUES ($1, $2, $3, $4, $5, $6)";
constexpr std::string_view kLatest =
    "SELECT `internal_id` , `path` , `date` , `text` , `name` , `symbol` FROM `report` ORDER BY "
    "`date` DESC LIMIT 1";

// Ordering by date and then by id gives a fixed order when several reports share an upload time.
constexpr std::string_view kUnannounced =
    "SELECT `internal_id` , `path` , `date` , `text` , `name` , `symbol` FROM `report` WHERE "
    "`announced` = 0 ORDER BY `date` , `internal_id`";
// The `announced = 0` condition makes marking an already announced report change nothing.
constexpr std::string_view kMarkOne =
    "UPDATE `report` SET `announced` = 1 WHERE `internal_id` = $1 AND `announced` = 0";
constexpr std::string_view kMarkAll = "UPDATE `report` SET `announced` = 1 WHERE `announced` = 0";

Diagnostic unannounced_failed(const Diagnostic& cause) {
  return Diagnostic::make("model::Report::unannounced", cause.message)
      .wrap("Get reports not yet announced from database");
}

Diagnostic announced_failed(std::optional<std::uint32_t> id, const Diagnostic& cause) {
  return Diagnostic::make("model::Report::announced", cause.message)
      .wrap(id ? fmt::format("Mark report {} as announced in database", *id)
               : std::string("Mark reports as announced in database"));
}

Diagnostic url_failed(std::string_view path, std::string_view cause) {
  return Diagnostic::make("cse::Report::url", cause)
      .wrap(fmt::format("Create Url from path \"{}\"", path));
}

Diagnostic create_failed(std::uint32_t id, const Diagnostic& cause) {
  return Diagnostic::make("model::Report::create", cause.message)
      .wrap(fmt::format("Save report {} to database", id));
}

Diagnostic latest_failed(const Diagnostic& cause) {
  return Diagnostic::make("model::Report::latest", cause.message);
}

// Paths of this form get "cmt/" put in front of them in url().
constexpr std::string_view legacy_prefix = "upload_report_file/";

// The column order matches the SELECTs above; the date text is the form format_date_time writes in
// create, and an unparsable one throws instead of returning an error.
Report read_report(const db::Row& row) {
  Report r;
  r.id = row.u32(0);
  r.path = row.text(1);
  const std::string date = row.text(2);
  auto uploaded = date::parse_date_time(date);
  if (!uploaded) throw core::DecodeError("invalid date-time \"" + date + "\" in report");
  r.uploaded_date = *uploaded;
  r.file_text = row.text(3);
  r.name = row.text(4);
  r.symbol = row.text(5);
  return r;
}

}  // namespace

Result<std::string> Report::url(std::string_view files_base) const {
  // The base must be an absolute URI; a relative base fails here with cse::Report::url.
  auto base = boost::urls::parse_uri(files_base);
  if (!base) return url_failed(path, base.error().message());
  // The file host keeps reports of this older form under "cmt/" and refuses them without it.
  const std::string encoded = core::percent_encode_path(
      path.starts_with(legacy_prefix) ? "cmt/" + path : std::string_view(path));
  // Encoding first lets a received path with spaces, or other characters a URL path may not hold,
  // parse as a reference.
  auto reference = boost::urls::parse_uri_reference(encoded);
  if (!reference) return url_failed(path, reference.error().message());
  boost::urls::url resolved;
  // Resolution follows RFC 3986: a relative path replaces the last segment of the base path, so a
  // base that does not end in "/" loses its final segment.
  if (auto done = boost::urls::resolve(*base, *reference, resolved); !done) {
    return url_failed(path, done.error().message());
  }
  // Boost.URL 1.81 keeps ".." segments that climb above the root, which RFC 3986 drops (and
  // its set_encoded_path mangles "/" there), so they are cut from the text.
  const std::string_view text = resolved.buffer();
  const std::string_view full_path = resolved.encoded_path();
  // Each pass drops a leading "/.." and keeps the "/" after it: "/../../a/b.pdf" becomes
  // "/../a/b.pdf" and then "/a/b.pdf", and a path of only "/.." becomes empty and is written as
  // "/".
  std::string_view kept = full_path;
  while (kept.starts_with("/../") || kept == "/..") kept.remove_prefix(3);
  // When nothing was cut, the resolved text is returned unchanged.
  if (kept.size() == full_path.size()) return std::string(text);
  // The path view lies inside the buffer text, so the pointer difference gives where the path
  // starts; the text is rebuilt from the part before it, the kept path and whatever follows it
  // (query or fragment).
  const auto path_at = static_cast<std::size_t>(full_path.data() - text.data());
  return std::string(text.substr(0, path_at)) + (kept.empty() ? "/" : std::string(kept)) +
         std::string(text.substr(path_at + full_path.size()));
}

Result<bool> Report::create(db::Transaction& transaction, const Report& report) {
  auto found = transaction.one(kLookup, {report.id}, [](const db::Row&) { return true; });
  if (found) return false;
  // A failed lookup counts as "not stored yet": the insert then shows any real fault.
  auto inserted = transaction.execute(
      kInsert, {report.id, report.path, date::format_date_time(report.uploaded_date),
                report.file_text, report.name, report.symbol});
  if (!inserted) return create_failed(report.id, inserted.error());
  // Reports whether the insert changed any row, from the count that the execute result holds.
  return *inserted > 0;
}

Result<std::optional<Report>> Report::latest(db::Executor& executor) {
  // first yields an empty optional when the table has no rows, and that is passed on as "none".
  auto report = executor.first(kLatest, {}, read_report);
  if (!report) return latest_failed(report.error());
  return std::move(*report);
}

Result<std::vector<Report>> Report::unannounced(db::Executor& executor) {
  auto reports = executor.all(kUnannounced, {}, read_report);
  if (!reports) return unannounced_failed(reports.error());
  return std::move(*reports);
}

Result<void> Report::mark_announced(db::Executor& executor, std::optional<std::uint32_t> id) {
  // An empty id runs the update over every unannounced row; otherwise only the row with that id is
  // touched.
  auto marked = id ? executor.execute(kMarkOne, {*id}) : executor.execute(kMarkAll);
  if (!marked) return announced_failed(id, marked.error());
  return {};
}

}  // namespace tolvane::cse::model
