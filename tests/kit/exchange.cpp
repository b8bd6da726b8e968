// The exchange stand-in and the generated exchange replies.
#include "kit/exchange.hpp"

#include <cstdio>
#include <utility>

namespace tolvane::test {

// Lookup is by exact request path among the "/api/" endpoints. A path outside "/api/" goes to
// otherwise_ when one is set, and everything else gets a plain-text 404.
Exchange::Exchange()
    : server_([this](const RecordedRequest& request) {
        // Handlers run one at a time, under the lock that on() takes too.
        std::lock_guard lock(mutex_);
        const auto found = handlers_.find(request.path);
        if (found != handlers_.end()) return found->second(request);
        // An unregistered "/api/" path never reaches otherwise_, so it stays a 404 even when
        // otherwise() is set.
        if (otherwise_ && !request.path.starts_with("/api/")) return otherwise_(request);
        return Reply{404, "not found", "text/plain"};
      }) {}

void Exchange::on(const std::string& endpoint, Handler handler) {
  std::lock_guard lock(mutex_);
  // A second on() for the same endpoint replaces the first handler.
  handlers_["/api/" + endpoint] = std::move(handler);
}

void Exchange::on(const std::string& endpoint, std::string body) {
  // The body moves into the lambda, and each request gets a copy of it.
  on(endpoint, [body = std::move(body)](const RecordedRequest&) { return Reply{200, body}; });
}

void Exchange::otherwise(Handler handler) {
  std::lock_guard lock(mutex_);
  otherwise_ = std::move(handler);
}

// Every value derives from the index, so equal counts give equal bytes. For i = 2, id is 102,
// symbol "S002.N0000" and price 10 + 2*3.37 = 16.74, with high 17.24 and low 16.24. change is (i %
// 7) - 3, so it cycles through -3..3; here it is -1.00, and percentageChange is -1/16.74*100.
std::string market_cap_reply(int stocks) {
  std::string out = "{\"reqByMarketcap\":[";
  for (int i = 0; i < stocks; ++i) {
    char item[1024];
    const double price = 10.0 + i * 3.37;
    std::snprintf(item, sizeof item,
                  "%s{\"id\":%d,\"name\":\"COMPANY NUMBER %d PLC\",\"symbol\":\"S%03d.N0000\","
                  "\"price\":%.2f,\"high\":%.2f,\"low\":%.2f,\"change\":%.2f,"
                  "\"percentageChange\":%.15f,\"tradevolume\":%d,\"sharevolume\":%d,"
                  "\"turnover\":%.1f,\"marketCap\":%.1f,\"marketCapPercentage\":%.6f,"
                  "\"lastTradedTime\":1768383000000,\"previousClose\":%.2f,"
                  "\"crossingVolume\":null,\"crossingTradeVol\":0,\"issueDate\":\"ALL\"}",
                  i ? "," : "", 100 + i, i, i, price, price + 0.5, price - 0.5, (i % 7) - 3.0,
                  ((i % 7) - 3.0) / price * 100, i * 13 + 1, i * 1234 + 7, price * (i * 1234 + 7),
                  price * 1e7, 0.001 * i, price - 0.25);
    out += item;
  }
  return out + "]}";
}

std::string_view sectors_reply() {
  return R"([{"id":1,"indexName":"ASPI","indexCodeSp":"ASI","indexValue":16843.27,)"
         R"("change":112.58,"percentage":0.67},)"
         R"({"id":2,"indexName":"S&P Sri Lanka 20","indexCodeSp":"S&P SL20",)"
         R"("indexValue":4987.61,"change":-8.04,"percentage":-0.16},)"
         R"({"id":21,"indexName":"Banks","indexCodeSp":"BANK","indexValue":1203.44,)"
         R"("change":6.9,"percentage":0.58},)"
         R"({"id":22,"indexName":"Capital Goods","indexCodeSp":"CAPG","indexValue":2411.05,)"
         R"("change":-3.2,"percentage":-0.13},)"
         R"({"id":23,"indexName":"Food Beverage & Tobacco","indexCodeSp":"FBT",)"
         R"("indexValue":1877.9,"change":0.0,"percentage":0.0}])";
}

}  // namespace tolvane::test
