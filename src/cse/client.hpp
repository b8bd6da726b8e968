// The exchange's web API: four POST operations whose JSON replies become market records.
// Each call uses the process's HTTP client (kept connections) with the options the caller
// gives (time-outs, CA bundle) and a reply size limit of its own; no retries. A reply other
// than 200 fails with its status, whatever its body.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "cse/model/beta.hpp"
#include "cse/model/index.hpp"
#include "cse/model/report.hpp"
#include "cse/model/stock.hpp"
#include "date/date.hpp"
#include "http/client.hpp"
#include "settings/settings.hpp"

namespace tolvane::cse {

using model::Beta;
using model::Index;
using model::Report;
using model::Stock;
using model::StockList;

// The largest reply body an operation reads. A larger one fails with the operation's send
// context and the HTTP client's text naming the limit, without being read whole.
inline constexpr std::size_t reply_limit = 32 * 1024 * 1024;

// The stock list by market capitalisation (endpoint list_by_market_cap), in reply order.
// Fails with cse::get_market_cap_data.
Result<StockList> get_market_cap_data(const settings::CseSettings& cse, const http::Options& http);

// The "ASI" and "S&P SL20" indices of allSectors, in reply order; the rest is dropped.
// Fails with cse::get_sector_data.
Result<std::vector<Index>> get_sector_data(const settings::CseSettings& cse,
                                           const http::Options& http);

// The announcements published from `from` to `to` (getFinancialAnnouncement), in reply order,
// without those that have no file. Fails with cse::get_reports.
Result<std::vector<Report>> get_reports(const settings::CseSettings& cse, const http::Options& http,
                                        const date::Date& from, const date::Date& to);

// The beta values of `symbol` (companyInfoSummery); a value the exchange leaves out is none.
// Fails with cse::get_beta.
Result<Beta> get_beta(const settings::CseSettings& cse, const http::Options& http,
                      std::string_view symbol);

}  // namespace tolvane::cse
