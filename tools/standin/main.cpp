// tolvane-standin: a loopback stand-in of the exchange's web API and of the Telegram Bot API
// for the demo and the benchmarks. It answers like the real services do for the calls the
// system makes, and writes every Bot API call it receives to a log so one can read what a
// subscriber would have been sent. Built on the test kit's exchange stand-in (the Bot API on
// the same port) and its description of a Bot API call; like the kit, deliberately independent
// of the system's own code: a fault there must not be mirrored here.
//
//   tolvane-standin [--stocks N] [--log FILE]
//
// Prints the port it listens on (127.0.0.1) as its first line, then serves until killed.
#include <unistd.h>

#include <boost/json.hpp>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/bot_api.hpp"
#include "kit/exchange.hpp"
#include "kit/stand_in.hpp"

namespace {

namespace json = boost::json;

struct Options {
  std::optional<unsigned> stocks;  // generated stocks instead of the fixed list
  std::string log;                 // empty: Bot API calls are not written anywhere
};

// --- The exchange ------------------------------------------------------------------------

struct Quote {
  std::uint32_t id;
  const char* name;
  const char* symbol;
  double price;
  std::optional<double> high, low;  // absent before a stock's first trade of the day
  double change;
  std::uint32_t trades, shares;
};

// A few large companies as the exchange lists them; the last has not traded today.
constexpr Quote fixed_quotes[] = {
    {204, "JOHN KEELLS HOLDINGS PLC", "JKH.N0000", 21.5, 21.8, 21.1, 0.3, 1812, 4102117},
    {312, "COMMERCIAL BANK OF CEYLON PLC", "COMB.N0000", 142.25, 143.0, 140.5, -0.75, 960, 1203488},
    {47, "DIALOG AXIATA PLC", "DIAL.N0000", 12.9, 13.0, 12.8, 0.1, 431, 2950311},
    {280, "HATTON NATIONAL BANK PLC", "HNB.N0000", 338.0, 340.0, 335.25, 2.5, 722, 402516},
    {95, "LOLC HOLDINGS PLC", "LOLC.N0000", 512.75, 515.0, 505.0, -4.25, 388, 91230},
    {158, "SAMPATH BANK PLC", "SAMP.N0000", 118.5, 119.0, 117.0, 1.0, 655, 803114},
    {66, "CEYLON TOBACCO COMPANY PLC", "CTC.N0000", 1450.0, std::nullopt, std::nullopt, 0.0, 0, 0},
};

json::object stock_json(const Quote& q) {
  const double previous = q.price - q.change;
  json::object s;
  s["id"] = q.id;
  s["name"] = q.name;
  s["symbol"] = q.symbol;
  s["price"] = q.price;
  s["high"] = q.high ? json::value(*q.high) : json::value(nullptr);
  s["low"] = q.low ? json::value(*q.low) : json::value(nullptr);
  s["change"] = q.change;
  s["percentageChange"] = previous == 0 ? 0.0 : q.change / previous * 100.0;
  s["tradevolume"] = q.trades;
  s["sharevolume"] = q.shares;
  s["turnover"] = q.price * q.shares;
  s["marketCap"] = q.price * 1.0e9;  // the exchange sends more than the system reads
  return s;
}

std::string stock_list(const Options& options) {
  if (options.stocks) return tolvane::test::market_cap_reply(static_cast<int>(*options.stocks));
  json::array list;
  for (const auto& q : fixed_quotes) list.push_back(stock_json(q));
  return json::serialize(json::object{{"reqByMarketcap", std::move(list)}});
}

// Beta values that differ per symbol but stay the same from run to run.
json::value beta(const std::string& symbol) {
  unsigned hash = 0;
  for (const char c : symbol) hash = hash * 31 + static_cast<unsigned char>(c);
  return json::object{{"reqSymbolInfo", {{"symbol", symbol}, {"name", symbol + " (stand-in)"}}},
                      {"reqSymbolBetaInfo",
                       {{"triASIBetaValue", 0.5 + (hash % 100) / 100.0},
                        {"betaValueSPSL", 0.4 + (hash / 100 % 100) / 100.0}}}};
}

// Two announcements published on `to` ("%Y-%m-%d"), with ids that stay the same per day.
json::value announcements(const std::string& to) {
  int year = 0;
  unsigned month = 0, day = 0;
  if (std::sscanf(to.c_str(), "%4d-%2u-%2u", &year, &month, &day) != 3 || month < 1 || month > 12)
    return json::object{{"reqFinancialAnnouncemnets", json::array{}}};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto uploaded = [&](const char* time) {
    char text[40];
    std::snprintf(text, sizeof text, "%02u %s %04d %s", day, months[month - 1], year, time);
    return std::string(text);
  };
  const std::uint32_t base = static_cast<std::uint32_t>((year % 100) * 10000 + month * 100 + day);
  const auto report = [&](std::uint32_t id, const char* symbol, const char* name, const char* path,
                          const char* text, const char* time) {
    return json::object{{"id", base * 10 + id}, {"symbol", symbol},
                        {"name", name},         {"path", path},
                        {"fileText", text},     {"uploadedDate", uploaded(time)}};
  };
  return json::object{
      {"reqFinancialAnnouncemnets",
       json::array{
           report(1, "JKH.N0000", "JOHN KEELLS HOLDINGS PLC", "upload_report_file/204_interim.pdf",
                  "Interim Financial Statements for the quarter ended 31.12.2025", "09:41:07 AM"),
           report(2, "HNB.N0000", "HATTON NATIONAL BANK PLC", "upload_report_file/280_dividend.pdf",
                  "Dividend announcement", "02:15:30 PM")}}};
}

using tolvane::test::RecordedRequest;
using tolvane::test::Reply;

// The value of form field `name` of a request, empty when absent.
std::string field(const RecordedRequest& request, std::string_view name) {
  for (const auto& [key, value] : tolvane::test::parse_form(request.body))
    if (key == name) return value;
  return {};
}

void serve_exchange(tolvane::test::Exchange& exchange, const Options& options) {
  const auto answer = [](const json::value& value) { return Reply{200, json::serialize(value)}; };
  exchange.on("list_by_market_cap", stock_list(options));
  exchange.on("allSectors", std::string(tolvane::test::sectors_reply()));
  exchange.on("companyInfoSummery", [answer](const RecordedRequest& request) {
    return answer(beta(field(request, "symbol")));
  });
  exchange.on("getFinancialAnnouncement", [answer](const RecordedRequest& request) {
    return answer(announcements(field(request, "toDate")));
  });
}

// --- The Bot API -------------------------------------------------------------------------

// Whether `path` is "/bot<token>/<method>".
bool is_bot_call(std::string_view path) {
  if (!path.starts_with("/bot")) return false;
  const auto slash = path.find('/', 4);
  return slash != std::string_view::npos && slash > 4 && slash + 1 < path.size() &&
         path.find('/', slash + 1) == std::string_view::npos;
}

// Every call is answered like a sent message, with the next message id, and logged.
void serve_bot_api(tolvane::test::Exchange& exchange, std::ofstream& log) {
  exchange.otherwise([&log, message_id = std::uint64_t{0}](const RecordedRequest& call) mutable {
    if (!is_bot_call(call.path)) return Reply{404, "not found", "text/plain"};
    ++message_id;
    if (log.is_open()) log << tolvane::test::describe_call(call) << '\n' << std::flush;
    return Reply{200, R"({"ok":true,"result":{"message_id":)" + std::to_string(message_id) + "}}"};
  });
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const std::string_view value = argv[++i];
    if (arg == "--log") {
      options.log = value;
    } else if (arg == "--stocks") {
      unsigned n = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
      options.stocks = n;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::cerr << "usage: tolvane-standin [--stocks N] [--log FILE]\n";
    return 2;
  }
  std::ofstream log;
  if (!options->log.empty()) {
    log.open(options->log, std::ios::app);
    if (!log) {
      std::cerr << "tolvane-standin: cannot open " << options->log << '\n';
      return 1;
    }
  }
  // Handlers run one at a time (the exchange stand-in's lock), so the log needs no lock of its
  // own.
  tolvane::test::Exchange exchange;
  serve_exchange(exchange, *options);
  serve_bot_api(exchange, log);
  // The socket already listens, so a caller may connect as soon as it reads the port.
  std::cout << exchange.port() << std::endl;
  for (;;) ::pause();  // until killed
}
