#include "http/client.hpp"

#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit/loopback.hpp"
#include "kit/stand_in.hpp"

namespace tolvane::http {
namespace {

using test::RecordedPart;
using test::RecordedRequest;
using test::StandIn;

// A loopback server answering every request with a teapot page.
class Echo {
 public:
  std::string url(const std::string& path) const { return server_.url(path); }
  // The last request it saw.
  RecordedRequest last() const {
    const auto requests = server_.requests();
    if (requests.empty()) throw std::runtime_error("no request arrived");
    return requests.back();
  }

 private:
  StandIn server_{[](const RecordedRequest&) {
    return StandIn::Reply{418, "<html>teapot</html>", "text/html"};
  }};
};

TEST(HttpPost, SendsAnOrderedUrlencodedForm) {
  Echo echo;
  auto reply = post(echo.url("/api/getFinancialAnnouncement"),
                    Form{{"toDate", "2026-01-15"}, {"sym bol", "A&B=C.N0000/é"}});
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->status, 418);
  EXPECT_EQ(reply->body, "<html>teapot</html>");
  EXPECT_EQ(echo.last().header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(echo.last().body, "toDate=2026-01-15&sym+bol=A%26B%3DC.N0000%2F%C3%A9");
}

TEST(HttpPost, WithoutBodySendsNoContentType) {
  Echo echo;
  ASSERT_TRUE(post(echo.url("/api/list_by_market_cap")));
  EXPECT_EQ(echo.last().path, "/api/list_by_market_cap");
  const auto headers = echo.last().headers;
  EXPECT_TRUE(std::none_of(headers.begin(), headers.end(), [](const auto& header) {
    return ::strcasecmp(header.first.c_str(), "Content-Type") == 0;
  }));
  EXPECT_EQ(echo.last().body, "");
}

TEST(HttpPost, SendsMultipartPartsWithFileNamesAndTypes) {
  Echo echo;
  ASSERT_TRUE(
      post(echo.url("/x"), Multipart{{"chat_id", "42", "", ""},
                                     {"file1", std::string("a\0b", 3), "prices.csv", "text/csv"}}));
  const std::vector<RecordedPart> expected{
      {"chat_id", "42", "", ""},
      {"file1", std::string("a\0b", 3), "prices.csv", "text/csv"},
  };
  EXPECT_EQ(echo.last().parts, expected);
}

TEST(HttpPost, TransportErrorsNeverShowThePath) {
  std::string url =
      "http://127.0.0.1:" + std::to_string(test::refused_port()) + "/bot123:SECRET/sendMessage";
  auto reply = post(url);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code, "http::post");
  EXPECT_NE(reply.error().message.find("Failed to connect to 127.0.0.1"), std::string::npos)
      << reply.error().message;
  EXPECT_EQ(reply.error().message.find("SECRET"), std::string::npos);

  auto bad = post("ftp://127.0.0.1/bot123:SECRET/x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message.find("SECRET"), std::string::npos) << bad.error().message;
}

}  // namespace
}  // namespace tolvane::http
