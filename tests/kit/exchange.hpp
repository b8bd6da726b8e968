// A stand-in of the exchange's web API on loopback, and replies shaped like the exchange's
// for stand-ins and benchmarks that need many stocks.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kit/stand_in.hpp"

namespace tolvane::test {

// Each endpoint below "/api/" answers from its own handler; an endpoint without one answers
// 404, and so does every other path unless otherwise() says how. Report files would live below
// "/files/".
class Exchange {
 public:
  using Handler = StandIn::Handler;

  Exchange();

  // Answers "/api/`endpoint`" with `handler`, or always with 200 and `body`. Handlers run one
  // at a time; one must not call on() itself.
  void on(const std::string& endpoint, Handler handler);
  void on(const std::string& endpoint, std::string body);
  // Answers every path outside "/api/" with `handler` (a Bot API on the same port, say).
  void otherwise(Handler handler);

  int port() const { return server_.port(); }
  std::string api() const { return server_.url("/api/"); }
  std::string files() const { return server_.url("/files/"); }
  std::string site() const { return server_.url(""); }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }

 private:
  std::mutex mutex_;  // guards handlers_, read on the server's threads
  std::map<std::string, Handler> handlers_;
  Handler otherwise_;
  StandIn server_;  // last: it stops before the handlers it calls go
};

// A list_by_market_cap reply of `stocks` generated stocks with every field the system reads,
// plus fields the exchange sends and the system skips. The same count gives the same bytes.
std::string market_cap_reply(int stocks);

// An allSectors reply: the two market indices among sector indices.
std::string_view sectors_reply();

}  // namespace tolvane::test
