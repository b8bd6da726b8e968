// The exchange operations against a stand-in exchange on loopback, reached through cse.api.
#include "cse/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>

#include "kit/exchange.hpp"
#include "kit/loopback.hpp"
#include "kit/stand_in.hpp"

namespace tolvane::cse {
namespace {

using Reply = test::StandIn::Reply;
using test::StandIn;
using ::testing::HasSubstr;

using namespace std::chrono;

settings::CseSettings settings_for(const StandIn& exchange) {
  return {exchange.url("/api/"), "https://cdn.cse.lk/"};
}

// Builds one index record as the exchange sends it; std::to_string writes a float with six
// decimals, so 101.5f goes out as 101.500000 and decodes back exactly.
std::string index_json(int id, std::string_view code, float value) {
  return "{\"id\": " + std::to_string(id) + ", \"indexName\": \"Index " + std::to_string(id) +
         "\", \"indexCodeSp\": \"" + std::string(code) +
         "\", \"indexValue\": " + std::to_string(value) +
         ", \"change\": 1.5, \"percentage\": 0.25}";
}

// The list keeps the reply's order rather than sorting by id or symbol, and the request is a POST
// with neither a body nor a content type.
TEST(GetMarketCapData, PostsWithoutBodyAndReturnsTheList) {
  StandIn exchange([](const test::RecordedRequest&) {
    return Reply{200, R"({"reqByMarketcap": [
      {"id": 2, "name": "B", "symbol": "B.N0000", "price": 2, "change": 0, "percentageChange": 0},
      {"id": 1, "name": "A", "symbol": "A.N0000", "price": 1, "change": 0, "percentageChange": 0}
    ]})"};
  });
  auto list = get_market_cap_data(settings_for(exchange), {});
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->stocks.size(), 2u);
  EXPECT_EQ(list->stocks[0].symbol, "B.N0000");
  EXPECT_EQ(list->stocks[1].symbol, "A.N0000");

  const auto requests = exchange.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/list_by_market_cap");
  EXPECT_EQ(requests[0].content_type, "");
  EXPECT_EQ(requests[0].body, "");
}

// Of ten indices, only the codes exactly 'S&P SL20' and 'ASI' survive; ASPI, lower-case forms and
// 'ASI ' with a trailing blank are dropped. S&P SL20 is the second record (id 2, value 100.5 + 1 =
// 101.5) and ASI is the sixth, so the result follows reply order.
TEST(GetSectorData, KeepsOnlyTheTwoMarketIndicesInReplyOrder) {
  const char* codes[] = {"ASPI", "S&P SL20", "MTR",      "asi",  "BFI",
                         "ASI",  "HLT",      "s&p sl20", "ASI ", "CAP"};
  std::string reply = "[";
  // The i ? ", " : "" choice puts commas between records only, never before the first.
  for (int i = 0; i < 10; ++i)
    reply += (i ? ", " : "") + index_json(i + 1, codes[i], 100.5f + static_cast<float>(i));
  reply += "]";
  StandIn exchange([&](const test::RecordedRequest&) { return Reply{200, reply}; });

  auto indices = get_sector_data(settings_for(exchange), {});
  ASSERT_TRUE(indices) << indices.error().message;
  ASSERT_EQ(indices->size(), 2u);
  EXPECT_EQ((*indices)[0].index_code_sp, "S&P SL20");
  EXPECT_EQ((*indices)[0].id, 2u);
  EXPECT_EQ((*indices)[0].index_value, 101.5f);
  EXPECT_EQ((*indices)[1].index_code_sp, "ASI");
  EXPECT_EQ((*indices)[1].id, 6u);

  const auto requests = exchange.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/allSectors");
  EXPECT_EQ(requests[0].content_type, "");
  EXPECT_EQ(requests[0].body, "");
}

// A reply without any market index still succeeds, with an empty list rather than an error.
TEST(GetSectorData, NoMarketIndexIsAnEmptyList) {
  StandIn exchange([](const test::RecordedRequest&) {
    return Reply{200, "[" + index_json(3, "MTR", 1) + "]"};
  });
  auto indices = get_sector_data(settings_for(exchange), {});
  ASSERT_TRUE(indices) << indices.error().message;
  EXPECT_TRUE(indices->empty());
}

// The dates go out as ISO form fields. The announcement with a null path is dropped and the other
// two keep reply order. '10:15:30 PM' is read on the 24-hour clock as 22:15:30.
TEST(GetReports, PostsTheDateRangeAsAForm) {
  StandIn exchange([](const test::RecordedRequest&) {
    return Reply{200, R"({"reqFinancialAnnouncemnets": [
      {"id": 7, "symbol": "A.N0000", "name": "A PLC", "path": "upload/7.pdf", "fileText": "Q3",
       "uploadedDate": "14 Jan 2026 10:15:30 PM"},
      {"id": 8, "symbol": "B.N0000", "name": "B PLC", "path": null, "fileText": "Notice",
       "uploadedDate": "14 Jan 2026 11:00:00 PM"},
      {"id": 6, "symbol": "C.N0000", "name": "C PLC", "path": "upload/6.pdf", "fileText": "AGM",
       "uploadedDate": "02 Jan 2026 09:00:00 AM"}]})"};
  });
  auto reports = get_reports(settings_for(exchange), {}, 2026y / January / 1, 2026y / January / 14);
  ASSERT_TRUE(reports) << reports.error().message;
  ASSERT_EQ(reports->size(), 2u);
  EXPECT_EQ((*reports)[0].id, 7u);
  EXPECT_EQ((*reports)[0].uploaded_date,
            (date::DateTime{2026y / January / 14, hours(22) + minutes(15) + seconds(30)}));
  EXPECT_EQ((*reports)[1].id, 6u);

  const auto requests = exchange.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/getFinancialAnnouncement");
  EXPECT_EQ(requests[0].content_type, "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].body, "fromDate=2026-01-01&toDate=2026-01-14");
}

// The ASPI beta is absent from the reply, so it stays nullopt, and 1.25 from betaValueSPSL fills
// the last field; the request sends the symbol as a form.
TEST(GetBeta, PostsTheSymbolAndBuildsTheBeta) {
  StandIn exchange([](const test::RecordedRequest&) {
    return Reply{200, R"({"reqSymbolBetaInfo": {"betaValueSPSL": 1.25},
                          "reqSymbolInfo": {"symbol": "JKH.N0000"}})"};
  });
  auto beta = get_beta(settings_for(exchange), {}, "JKH.N0000");
  ASSERT_TRUE(beta) << beta.error().message;
  EXPECT_EQ(*beta, (Beta{"JKH.N0000", std::nullopt, 1.25f}));

  const auto requests = exchange.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/companyInfoSummery");
  EXPECT_EQ(requests[0].content_type, "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].body, "symbol=JKH.N0000");
}

// The symbol holds &, a blank, =, + and non-ASCII bytes; parsing the body back must give the same
// single pair, so each byte is escaped as a form value instead of splitting the field.
TEST(GetBeta, EncodesTheSymbolAsAFormValue) {
  StandIn exchange([](const test::RecordedRequest&) {
    return Reply{200, R"({"reqSymbolBetaInfo": {}, "reqSymbolInfo": {"symbol": "X"}})"};
  });
  ASSERT_TRUE(get_beta(settings_for(exchange), {}, "A&B =C+D\xC3\xA9"));
  const auto requests = exchange.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::vector<std::pair<std::string, std::string>> expected{{"symbol", "A&B =C+D\xC3\xA9"}};
  EXPECT_EQ(test::parse_form(requests[0].body), expected);
}

// Each operation, called the way a command calls it.
struct Operation {
  // Path under '/api/' where the loopback exchange answers this operation.
  std::string endpoint;
  // Diagnostic code that every failure of this operation carries.
  std::string_view code;
  // Context expected when sending or receiving fails, as with a refused connection or an oversized
  // reply.
  std::string_view send_context;
  // Context expected once a reply has arrived but fails: a status other than 200 or a body that
  // does not decode.
  std::string_view decode_context;
  // Runs the operation with the given settings and yields its failure.
  std::function<Diagnostic(const settings::CseSettings&)> call;
};

// A success becomes a diagnostic coded 'test', so the code checks in the tests fail cleanly
// instead of reading an error that is not there.
template <class T>
Diagnostic failure_of(Result<T> result) {
  if (result) return Diagnostic::make("test", "the call succeeded");
  return std::move(result).error();
}

// One row per exchange operation, so each failure test below runs all four with the same inputs.
const Operation kOperations[] = {
    {"list_by_market_cap", "cse::get_market_cap_data",
     "Failed to send HTTP request to get market data.", "Failed to decode received market data.",
     [](const settings::CseSettings& s) { return failure_of(get_market_cap_data(s, {})); }},
    {"allSectors", "cse::get_sector_data", "Failed to send HTTP request to get market sector data.",
     "Failed to decode received market sector data.",
     [](const settings::CseSettings& s) { return failure_of(get_sector_data(s, {})); }},
    {"getFinancialAnnouncement", "cse::get_reports",
     "Failed to send HTTP request to get published report data.",
     "Failed to decode received published report data.",
     [](const settings::CseSettings& s) {
       return failure_of(get_reports(s, {}, 2026y / January / 1, 2026y / January / 2));
     }},
    {"companyInfoSummery", "cse::get_beta", "Failed to send HTTP request to get stock beta values.",
     "Failed to decode received stock beta values.",
     [](const settings::CseSettings& s) { return failure_of(get_beta(s, {}, "A.N0000")); }},
};

// Whatever the body says: an empty list that would decode ("[]"), an error page, nothing.
TEST(ExchangeOperations, AnAnswerOtherThan200FailsWithItsStatus) {
  // The rows cover server errors, a client error, other 2xx codes and a redirect; 299 has no
  // reason phrase, so only the number shows. The 202 with a decodable '[]' body shows that only
  // 200 counts as success.
  const struct {
    int status;
    std::string body;
    std::string content_type;
    std::string message;
  } rows[] = {
      {500, "<html><body><h1>500 Internal Server Error</h1></body></html>", "text/html",
       "The exchange answered 500 Internal Server Error"},
      {503, "<html><body>Down for maintenance</body></html>", "text/html",
       "The exchange answered 503 Service Unavailable"},
      {404, "<!DOCTYPE html><title>Not Found</title>", "text/html",
       "The exchange answered 404 Not Found"},
      {202, "[]", "application/json", "The exchange answered 202 Accepted"},
      {302, "", "text/plain", "The exchange answered 302 Found"},
      {299, "{}", "application/json", "The exchange answered 299"},
  };
  StandIn exchange([](const test::RecordedRequest&) { return Reply{}; });
  for (const auto& row : rows) {
    exchange.set_handler([&](const test::RecordedRequest&) {
      Reply reply{row.status, row.body, row.content_type};
      // The redirect carries a Location that could be followed; the request count below shows it
      // is not.
      if (row.status == 302) reply.headers.emplace_back("Location", "/api/elsewhere");
      return reply;
    });
    // Counting from this point keeps earlier rows' requests out of this row's total.
    const std::size_t before = exchange.requests().size();
    for (const Operation& op : kOperations) {
      SCOPED_TRACE(std::string(op.code) + " " + std::to_string(row.status));
      const Diagnostic d = op.call(settings_for(exchange));
      EXPECT_EQ(d.code, op.code);
      EXPECT_EQ(d.context, op.decode_context);
      EXPECT_EQ(d.message, row.message);
      EXPECT_EQ(d.help, std::nullopt);
    }
    // Not followed anywhere: one request per operation.
    EXPECT_EQ(exchange.requests().size() - before, std::size(kOperations));
  }
}

// A reply past the limit fails to send, whether its length is announced or not; an announced
// one ends before its body is read.
TEST(ExchangeOperations, AReplyOver32MbIsRefused) {
  using Framing = test::Generated::Framing;
  // Each operation gets a 33 MB reply, once with its length announced and once chunked.
  for (const Framing framing : {Framing::Length, Framing::Chunked}) {
    for (const Operation& op : kOperations) {
      SCOPED_TRACE(std::string(op.code) + (framing == Framing::Length ? " announced" : " chunked"));
      test::Exchange exchange;
      // 33 MB is one megabyte past the 32 MB limit named in the expected message.
      const test::Generated generated{33 * 1024 * 1024, framing};
      exchange.on(op.endpoint, [&](const test::RecordedRequest&) {
        Reply reply{200};
        reply.generated = generated;
        return reply;
      });
      const Diagnostic d = op.call({exchange.api(), exchange.files()});
      EXPECT_EQ(d.code, op.code);
      EXPECT_EQ(d.context, op.send_context);
      EXPECT_EQ(d.message, "Size limit: the reply is larger than 32 MB");
      const auto end = generated.progress->wait();
      // Only an announced length lets the reply be refused before its body is read, so only then
      // must sending break off short of the full size; a chunked reply gets just the failure
      // checks.
      if (framing == Framing::Length) {
        EXPECT_EQ(end, test::Generated::Progress::End::BrokenOff);
        EXPECT_LT(generated.progress->sent(), generated.size);
      }
    }
  }
}

// A bare JSON string is valid JSON but not the shape any operation expects, so each fails with its
// decode context rather than its send context.
TEST(ExchangeOperations, ValidJsonOfTheWrongShapeFailsToDecode) {
  StandIn exchange([](const test::RecordedRequest&) { return Reply{200, "\"maintenance\""}; });
  for (const Operation& op : kOperations) {
    SCOPED_TRACE(op.code);
    const Diagnostic d = op.call(settings_for(exchange));
    EXPECT_EQ(d.code, op.code);
    EXPECT_EQ(d.context, op.decode_context);
  }
}

// Nothing answers on this port, so the connection fails before any reply. Every operation then
// reports its send context with a non-empty message and no help.
TEST(ExchangeOperations, RefusedConnectionFailsToSend) {
  const settings::CseSettings cse{
      "http://127.0.0.1:" + std::to_string(test::refused_port()) + "/api/", "https://cdn.cse.lk/"};
  for (const Operation& op : kOperations) {
    SCOPED_TRACE(op.code);
    const Diagnostic d = op.call(cse);
    EXPECT_EQ(d.code, op.code);
    EXPECT_EQ(d.context, op.send_context);
    EXPECT_FALSE(d.message.empty());
    EXPECT_EQ(d.help, std::nullopt);
  }
}

}  // namespace
}  // namespace tolvane::cse
