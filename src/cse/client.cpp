// The four exchange operations: one POST each, the reply decoded, then post-processed.
#include "cse/client.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "cse/decode.hpp"
#include "http/client.hpp"

namespace tolvane::cse {
namespace {

// What each operation is called in its diagnostics, and what it says when it fails.
struct Operation {
  // The diagnostic code, and the path appended to the configured API base.
  std::string_view code;
  std::string_view endpoint;
  // The context a transport failure is wrapped in; `decode_failed` wraps both a non-200 status and
  // a decoder failure.
  std::string_view send_failed;
  std::string_view decode_failed;
};

constexpr Operation kMarketCap{"cse::get_market_cap_data", "list_by_market_cap",
                               "Failed to send HTTP request to get market data.",
                               "Failed to decode received market data."};
constexpr Operation kSectors{"cse::get_sector_data", "allSectors",
                             "Failed to send HTTP request to get market sector data.",
                             "Failed to decode received market sector data."};
constexpr Operation kReports{"cse::get_reports", "getFinancialAnnouncement",
                             "Failed to send HTTP request to get published report data.",
                             "Failed to decode received published report data."};
constexpr Operation kBeta{"cse::get_beta", "companyInfoSummery",
                          "Failed to send HTTP request to get stock beta values.",
                          "Failed to decode received stock beta values."};

// Why a reply other than 200 is not decoded; its body (an error page, mostly) says less.
std::string answered(long status) {
  // Only the status is reported, through http::status_text; the reply body is not used.
  return fmt::format("The exchange answered {}", http::status_text(status));
}

// Sends the operation's POST and decodes the reply with `decoder`.
template <class F>
auto call(const Operation& op, const settings::CseSettings& cse, const http::Options& http,
          const http::Body& body, F decoder) -> decltype(decoder(std::string_view())) {
  // A copy, so the caller's options keep their own limit while every operation uses this module's
  // `reply_limit`.
  http::Options limited = http;
  limited.reply_limit = reply_limit;
  // Plain concatenation: nothing is inserted between `cse.api` and the endpoint, so the base must
  // already end with whatever separator the address needs.
  auto reply = http::post(cse.api + std::string(op.endpoint), body, limited);
  // A transport failure carries the HTTP client's own message under the operation's code.
  if (!reply) return Diagnostic::make(op.code, reply.error().message).wrap(op.send_failed);
  // Any status but 200 fails here and the body is never decoded.
  if (reply->status != 200) {
    return Diagnostic::make(op.code, answered(reply->status)).wrap(op.decode_failed);
  }
  auto decoded = decoder(reply->body);
  // The decoder's message is kept and re-coded under the operation, so it also names the JSON
  // problem.
  if (!decoded) return Diagnostic::make(op.code, decoded.error().message).wrap(op.decode_failed);
  // The decoder's own Result type is also call()'s return type, so a success passes through
  // unchanged.
  return decoded;
}

bool is_market_index(const Index& index) {
  // Exact, case-sensitive comparison of the index code.
  return index.index_code_sp == "ASI" || index.index_code_sp == "S&P SL20";
}

}  // namespace

Result<StockList> get_market_cap_data(const settings::CseSettings& cse, const http::Options& http) {
  // No form fields: the POST goes out with an empty body.
  return call(kMarketCap, cse, http, {}, decode_stock_list);
}

Result<std::vector<Index>> get_sector_data(const settings::CseSettings& cse,
                                           const http::Options& http) {
  // TRY returns the operation's Diagnostic at once on failure; std::erase_if keeps the survivors
  // in reply order.
  auto all = TRY(call(kSectors, cse, http, {}, decode_indices));
  std::erase_if(all, [](const Index& index) { return !is_market_index(index); });
  return all;
}

Result<std::vector<Report>> get_reports(const settings::CseSettings& cse, const http::Options& http,
                                        const date::Date& from, const date::Date& to) {
  // Both dates are sent in the text of date::format_date.
  const http::Form form{{"fromDate", date::format_date(from)}, {"toDate", date::format_date(to)}};
  return call(kReports, cse, http, form, decode_reports);
}

Result<Beta> get_beta(const settings::CseSettings& cse, const http::Options& http,
                      std::string_view symbol) {
  const http::Form form{{"symbol", std::string(symbol)}};
  return call(kBeta, cse, http, form, decode_beta);
}

}  // namespace tolvane::cse
