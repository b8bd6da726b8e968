// Benchmark: decoding a 300-stock list_by_market_cap reply and building its prices CSV,
// beside the time of one loopback HTTP round trip through the same client.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "cse/client.hpp"
#include "cse/csv.hpp"
#include "cse/decode.hpp"
#include "http/client.hpp"
#include "json/reader.hpp"
#include "kit/exchange.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tolvane;

// Gives the mean over all calls, not a median: the whole loop is timed once and divided by calls,
// which must be at least 1.
template <class F>
double microseconds_per_call(int calls, F f) {
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) f();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
  const std::string reply = test::market_cap_reply(300);

  // Decoded once before any timing, so the timed loops can simply abort, and to confirm all 300
  // generated stocks come through.
  auto check = cse::decode_stock_list(reply);
  if (!check || check->stocks.size() != 300) {
    std::fprintf(stderr, "bench: the generated reply does not decode\n");
    return 1;
  }
  // The CSV built here is the reference: each timed build must match its size.
  const std::string csv = cse::build_prices_csv(check->stocks);

  const double decode_us = microseconds_per_call(calls, [&] {
    auto list = cse::decode_stock_list(reply);
    if (!list) std::abort();
  });
  // Times JSON parsing alone, the part of decode_stock_list printed as "of which parsing".
  const double parse_us = microseconds_per_call(calls, [&] {
    if (!json::parse(reply)) std::abort();
  });
  const double csv_us = microseconds_per_call(calls, [&] {
    if (cse::build_prices_csv(check->stocks).size() != csv.size()) std::abort();
  });

  // The kit's exchange stand-in, as the tests use it; the client keeps its connection.
  test::Exchange exchange;
  exchange.on("ping", "{}");
  exchange.on("list_by_market_cap", reply);
  // Round trips are slower, so only a fifth as many run, at least 1: 500 calls give 100 trips.
  const int trips = std::max(1, calls / 5);
  const double trip_us = microseconds_per_call(trips, [&] {
    if (!http::post(exchange.api() + "ping")) std::abort();
  });
  const settings::CseSettings cse{exchange.api(), exchange.files()};
  const double fetch_us = microseconds_per_call(trips, [&] {
    if (!cse::get_market_cap_data(cse, {})) std::abort();
  });

  std::printf("reply: 300 stocks, %zu bytes; prices CSV: %zu bytes\n", reply.size(), csv.size());
  std::printf("decode:            %8.1f us per reply  (%.1f MB/s)\n", decode_us,
              static_cast<double>(reply.size()) / decode_us);
  std::printf("  of which parsing: %8.1f us\n", parse_us);
  std::printf("build_prices_csv:  %8.1f us per list\n", csv_us);
  std::printf("decode + CSV:      %8.1f us\n", decode_us + csv_us);
  std::printf("loopback round trip, 2-byte reply (kept connection): %8.1f us\n", trip_us);
  std::printf("get_market_cap_data over loopback (round trip + decode): %8.1f us\n", fetch_us);
  // Expresses decode and CSV in units of one round trip: 40 us against 20 us prints 2.00.
  std::printf("decode + CSV = %.2f loopback round trips\n", (decode_us + csv_us) / trip_us);
  return 0;
}
