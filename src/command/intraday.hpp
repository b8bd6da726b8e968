// `tolvane get-intraday-data`, and its pieces that depend on nothing but their arguments: the
// fallback window and the announcement caption.
#pragma once

#include <string>
#include <string_view>

#include "command/command.hpp"
#include "cse/model/report.hpp"
#include "date/date.hpp"

namespace tolvane::command {

// Stores and announces the reports published since the last run; a report that reached
// nobody is reported on `context.reporter` and fails the run after the others went out.
Result<void> get_intraday_data(const Context& context);

// The same day of the previous month; a day that month lacks becomes its last day
// (31 March -> 28 or 29 February, 15 January -> 15 December of the year before).
date::Date same_day_last_month(const date::Date& day);

// The exchange's web site: scheme and authority (host, and port when one is given) of the
// API base `api`, without a trailing "/" and without any user information. An address
// without "://" is returned up to its first "/".
std::string web_site_address(std::string_view api);

// The MarkdownV2 caption announcing `report`: the escaped symbol as a bold link to its
// company profile on `web_site` (the full symbol, percent-encoded, in the address), the
// escaped company name, the escaped announcement text as one expandable quotation and the
// escaped upload time. Escapes use one backslash (the caption travels as a plain form field).
std::string report_caption(const cse::model::Report& report, std::string_view web_site);

}  // namespace tolvane::command
