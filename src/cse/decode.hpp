// Decoders of the exchange's JSON replies into the market records. Strict: a key given twice,
// a missing required key, a wrong JSON type or an out-of-range number fails the whole reply;
// keys the records do not list are ignored.
#pragma once

#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "cse/model/beta.hpp"
#include "cse/model/index.hpp"
#include "cse/model/report.hpp"
#include "cse/model/stock.hpp"

namespace tolvane::cse {

// {"reqByMarketcap": [Stock...]}, the reply of list_by_market_cap and the file of `update`.
// Fails (code json::decode) with the problem and its line and column.
Result<model::StockList> decode_stock_list(std::string_view text);

// [Index...], the reply of allSectors, every index in reply order.
Result<std::vector<model::Index>> decode_indices(std::string_view text);

// {"reqFinancialAnnouncemnets": [Report...]}, the reply of getFinancialAnnouncement, in reply
// order. A report without a file (path absent, null or empty) is left out.
Result<std::vector<model::Report>> decode_reports(std::string_view text);

// {"reqSymbolBetaInfo": {...}, "reqSymbolInfo": {"symbol": ...}}, the reply of
// companyInfoSummery, as a Beta whose absent (or null) values are none.
Result<model::Beta> decode_beta(std::string_view text);

}  // namespace tolvane::cse
