// The stand-in server records what the HTTP client sent, multipart parts in order.
#include "kit/stand_in.hpp"

#include <gtest/gtest.h>

#include "http/client.hpp"

namespace tolvane::test {
namespace {

using Reply = StandIn::Reply;

// The handler echoes the request path, without its leading slash, into the reply. The reply body
// then proves both that the handler ran and that the recorded path is the one the client asked
// for.
TEST(StandIn, RecordsMultipartPartsInOrderAndAnswersFromTheHandler) {
  StandIn server([](const RecordedRequest& request) {
    return Reply{201, "{\"ok\":true," + request.path.substr(1) + "}"};
  });
  // Text parts sit between file parts, and one file holds quotes and a newline while another holds
  // raw bytes with a zero. Comparing the whole recorded list therefore catches reordering, lost
  // file names or a value cut short.
  const http::Multipart parts{
      {"chat_id", "42", "", ""},
      {"document", "\"Symbol\",\"Price\"\n\"A\",1.00", "prices.csv", "text/csv"},
      {"caption", "two words", "", ""},
      {"media", std::string("\0\1\2", 3), "raw.bin", "application/octet-stream"},
  };
  auto reply = http::post(server.url("/botTOKEN/sendDocument"), parts);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->body, "{\"ok\":true,botTOKEN/sendDocument}");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/botTOKEN/sendDocument");
  // rfind from position 0 can only match at the start, so this is a prefix check; the boundary
  // itself is chosen by the client.
  EXPECT_EQ(requests[0].content_type.rfind("multipart/form-data; boundary=", 0), 0u);
  const std::vector<RecordedPart> expected{
      {"chat_id", "42", "", ""},
      {"document", "\"Symbol\",\"Price\"\n\"A\",1.00", "prices.csv", "text/csv"},
      {"caption", "two words", "", ""},
      {"media", std::string("\0\1\2", 3), "raw.bin", "application/octet-stream"},
  };
  EXPECT_EQ(requests[0].parts, expected);
  // A multipart request is kept only as parts, so its body field stays empty.
  EXPECT_EQ(requests[0].body, "");
}

TEST(StandIn, RecordsFormBodiesAndHeadersAcrossHandlerChanges) {
  StandIn server([](const RecordedRequest&) { return Reply{200, "first"}; });
  // The key holds a blank and the value holds "&"; both must be encoded on the wire and come back
  // intact through parse_form.
  auto first = http::post(server.url("/a"), http::Form{{"k y", "v&w"}, {"b", ""}});
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->body, "first");

  // The new handler answers only later requests, while the list of recorded requests keeps both.
  server.set_handler([](const RecordedRequest&) { return Reply{500, "<html/>", "text/html"}; });
  auto second = http::post(server.url("/b"));
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->status, 500);
  EXPECT_EQ(second->body, "<html/>");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("content-type"), "application/x-www-form-urlencoded");
  const std::vector<std::pair<std::string, std::string>> form{{"k y", "v&w"}, {"b", ""}};
  EXPECT_EQ(parse_form(requests[0].body), form);
  EXPECT_EQ(requests[1].path, "/b");
  // The Host header carries the port the system chose, which port() reports.
  EXPECT_EQ(requests[1].header("Host"), "127.0.0.1:" + std::to_string(server.port()));
}

}  // namespace
}  // namespace tolvane::test
