// tolvane-standin: a loopback stand-in of the exchange's web API and of the Telegram Bot API
// for the demo and the benchmarks. It answers like the real services do for the calls the
// system makes, and writes every Bot API call it receives to a log so one can read what a
// subscriber would have been sent. Deliberately independent of the system's own code: a
// fault there must not be mirrored here.
//
//   tolvane-standin [--stocks N] [--log FILE]
//
// Prints the port it listens on (127.0.0.1) as its first line, then serves until killed.
#include <httplib.h>

#include <boost/json.hpp>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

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

void serve_exchange(httplib::Server& server, const Options& options) {
  const auto answer = [](httplib::Response& response, const json::value& value) {
    response.set_content(json::serialize(value), "application/json");
  };
  server.Post("/api/list_by_market_cap", [&options](const auto&, auto& response) {
    response.set_content(stock_list(options), "application/json");
  });
  server.Post("/api/allSectors", [](const auto&, auto& response) {
    response.set_content(std::string(tolvane::test::sectors_reply()), "application/json");
  });
  server.Post("/api/companyInfoSummery", [answer](const auto& request, auto& response) {
    answer(response, beta(request.get_param_value("symbol")));
  });
  server.Post("/api/getFinancialAnnouncement", [answer](const auto& request, auto& response) {
    answer(response, announcements(request.get_param_value("toDate")));
  });
}

// --- The Bot API -------------------------------------------------------------------------

using tolvane::test::RecordedPart;

// Every line of `text` indented, so multi-line texts and file contents stay readable.
void write_indented(std::ostream& out, std::string_view text, std::string_view indent) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    out << indent << text.substr(0, end) << '\n';
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// The media array of a media group: which part each document is and its caption.
void write_media(std::ostream& out, const std::string& media,
                 const std::vector<RecordedPart>& parts) {
  json::error_code error;
  const json::value value = json::parse(media, error);
  if (error || !value.is_array()) {
    out << "  media (not a JSON array): " << media << '\n';
    return;
  }
  for (const auto& item : value.as_array()) {
    const auto* object = item.if_object();
    const auto text = [&](const char* key) -> std::string {
      const auto* found = object ? object->if_contains(key) : nullptr;
      return found && found->is_string() ? std::string(found->as_string()) : "(none)";
    };
    std::string file = text("media");
    if (file.rfind("attach://", 0) == 0) {
      const std::string attached = file.substr(9);
      for (const auto& p : parts)
        if (p.name == attached) file = p.file_name;
    }
    out << "  document " << file << ", caption (" << text("parse_mode") << "): " << text("caption")
        << '\n';
  }
}

// One log entry: the method, the chat, then the parts in the order sent. The token in the
// path is left out: it is the bot's password.
std::string describe_call(const std::string& method, const std::vector<RecordedPart>& parts,
                          const std::string& raw_body) {
  std::ostringstream out;
  std::string chat = "(none)";
  for (const auto& p : parts)
    if (p.name == "chat_id") chat = p.value;
  out << method << " to chat " << chat << '\n';
  for (const auto& p : parts) {
    if (p.name == "chat_id") continue;
    if (!p.file_name.empty()) {
      out << "  " << p.name << ": " << p.file_name << " (" << p.content_type << ", "
          << p.value.size() << " bytes)\n";
      write_indented(out, p.value, "    | ");
    } else if (p.name == "media") {
      write_media(out, p.value, parts);
    } else {
      out << "  " << p.name << ": ";
      write_indented(out, p.value, p.value.find('\n') == std::string::npos ? "" : "\n    ");
    }
  }
  if (parts.empty() && !raw_body.empty()) write_indented(out, raw_body, "  body: ");
  return out.str();
}

void serve_bot_api(httplib::Server& server, std::ofstream& log, std::mutex& log_mutex) {
  server.Post(R"(/bot[^/]+/(\w+))",
              [&log, &log_mutex](const httplib::Request& request, httplib::Response& response,
                                 const httplib::ContentReader& read) {
                // Read as a stream so the parts keep the order they were sent in.
                const auto call = tolvane::test::record(request, &read);
                const std::string method = request.matches[1];
                static std::uint64_t message_id = 0;
                {
                  std::lock_guard lock(log_mutex);
                  ++message_id;
                  if (log.is_open())
                    log << describe_call(method, call.parts, call.body) << '\n' << std::flush;
                }
                response.set_content(
                    R"({"ok":true,"result":{"message_id":)" + std::to_string(message_id) + "}}",
                    "application/json");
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
  std::mutex log_mutex;

  httplib::Server server;
  serve_exchange(server, *options);
  serve_bot_api(server, log, log_mutex);
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::cerr << "tolvane-standin: cannot listen on 127.0.0.1\n";
    return 1;
  }
  // The socket already listens, so a caller may connect as soon as it reads the port.
  std::cout << port << std::endl;
  return server.listen_after_bind() ? 0 : 1;
}
