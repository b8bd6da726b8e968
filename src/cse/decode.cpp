// Decoders of the exchange's JSON replies, one per record, over the positioned JSON reader.
#include "cse/decode.hpp"

#include <optional>
#include <string>

#include "json/reader.hpp"

namespace tolvane::cse {
namespace {

using json::Object;
using json::Value;

model::Stock stock(const Value& v) {
  // Every required key must be present with the right JSON type and range, or the whole reply
  // fails; optional keys give none when absent.
  const Object o(v, "struct Stock");
  model::Stock s;
  s.id = o.required<std::uint32_t>("id");
  s.name = o.required<std::string>("name");
  s.symbol = o.required<std::string>("symbol");
  s.price = o.required<float>("price");
  s.high = o.optional<float>("high");
  s.low = o.optional<float>("low");
  s.change = o.required<float>("change");
  // Read as double, while price and change are floats.
  s.percentage_change = o.required<double>("percentageChange");
  s.tradevolume = o.optional<std::uint32_t>("tradevolume");
  s.sharevolume = o.optional<std::uint32_t>("sharevolume");
  s.turnover = o.optional<double>("turnover");
  return s;
}

model::Index index(const Value& v) {
  const Object o(v, "struct Index");
  model::Index i;
  i.id = o.required<std::uint32_t>("id");
  i.index_name = o.required<std::string>("indexName");
  i.index_code_sp = o.required<std::string>("indexCodeSp");
  i.index_value = o.required<float>("indexValue");
  i.change = o.required<float>("change");
  i.percentage = o.required<double>("percentage");
  return i;
}

date::DateTime uploaded_date(const Value& v) {
  // A non-string value already fails in json::as; a string that does not parse fails here with the
  // value's own position.
  auto parsed = date::parse_uploaded(json::as<std::string>(v));
  if (!parsed) {
    json::fail("invalid value: " + v.describe() +
                   ", expected a date-time like \"14 Jan 2026 10:15:30 AM\"",
               v.position());
  }
  return *parsed;
}

// None for a report without a file: the exchange publishes such announcements, and there is
// nothing to link to.
std::optional<model::Report> report(const Value& v) {
  const Object o(v, "struct Report");
  model::Report r;
  r.id = o.required<std::uint32_t>("id");
  r.symbol = o.required<std::string>("symbol");
  r.name = o.required<std::string>("name");
  // Read as optional, yet every other key is still required, so a report without a file can still
  // fail the whole reply.
  auto path = o.optional<std::string>("path");
  r.file_text = o.required<std::string>("fileText");
  // at() is used because the date goes through its own parser instead of Object::required.
  r.uploaded_date = uploaded_date(o.at("uploadedDate"));
  if (!path || path->empty()) return std::nullopt;
  r.path = std::move(*path);
  return r;
}

}  // namespace

Result<model::StockList> decode_stock_list(std::string_view text) {
  return json::decode(text, [](const Value& v) {
    const Object o(v, "struct StockList");
    // map_array applies stock() to each element in order; one bad element fails the whole decode.
    return model::StockList{json::map_array(o.at("reqByMarketcap"), "a sequence", stock)};
  });
}

Result<std::vector<model::Index>> decode_indices(std::string_view text) {
  // The reply is a bare top-level array, not wrapped in an object.
  return json::decode(text, [](const Value& v) { return json::map_array(v, "a sequence", index); });
}

Result<std::vector<model::Report>> decode_reports(std::string_view text) {
  return json::decode(text, [](const Value& v) {
    const Object o(v, "struct Outter");
    std::vector<model::Report> reports;
    // The key is spelled exactly as the exchange sends it.
    for (auto& r : json::map_array(o.at("reqFinancialAnnouncemnets"), "a sequence", report)) {
      // Reports left out by report() are dropped here; the rest keep reply order.
      if (r) reports.push_back(std::move(*r));
    }
    return reports;
  });
}

Result<model::Beta> decode_beta(std::string_view text) {
  return json::decode(text, [](const Value& v) {
    const Object record(v, "struct Record");
    // Both nested objects are required; the symbol comes from reqSymbolInfo and the two values
    // from reqSymbolBetaInfo.
    const Object info(record.at("reqSymbolBetaInfo"), "struct BetaInfo");
    const Object symbol(record.at("reqSymbolInfo"), "struct SymbolInfo");
    return model::Beta{symbol.required<std::string>("symbol"),
                       info.optional<float>("triASIBetaValue"),
                       info.optional<float>("betaValueSPSL")};
  });
}

}  // namespace tolvane::cse
