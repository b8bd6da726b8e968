#include "http/client.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

namespace tolvane::http {
namespace {

// A loopback server that keeps the last request it saw.
class Echo {
 public:
  Echo() {
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      last_ = req;
      res.status = 418;
      res.set_content("<html>teapot</html>", "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~Echo() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  const httplib::Request& last() const { return last_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  httplib::Request last_;
};

TEST(HttpPost, SendsAnOrderedUrlencodedForm) {
  Echo echo;
  auto reply = post(echo.url("/api/getFinancialAnnouncement"),
                    Form{{"toDate", "2026-01-15"}, {"sym bol", "A&B=C.N0000/é"}});
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->status, 418);
  EXPECT_EQ(reply->body, "<html>teapot</html>");
  EXPECT_EQ(echo.last().get_header_value("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(echo.last().body, "toDate=2026-01-15&sym+bol=A%26B%3DC.N0000%2F%C3%A9");
}

TEST(HttpPost, WithoutBodySendsNoContentType) {
  Echo echo;
  ASSERT_TRUE(post(echo.url("/api/list_by_market_cap")));
  EXPECT_EQ(echo.last().path, "/api/list_by_market_cap");
  EXPECT_FALSE(echo.last().has_header("Content-Type"));
  EXPECT_EQ(echo.last().body, "");
}

TEST(HttpPost, SendsMultipartPartsWithFileNamesAndTypes) {
  Echo echo;
  ASSERT_TRUE(
      post(echo.url("/x"), Multipart{{"chat_id", "42", "", ""},
                                     {"file1", std::string("a\0b", 3), "prices.csv", "text/csv"}}));
  const auto& files = echo.last().files;
  ASSERT_EQ(files.count("chat_id"), 1u);
  EXPECT_EQ(files.find("chat_id")->second.content, "42");
  EXPECT_EQ(files.find("chat_id")->second.content_type, "");
  EXPECT_EQ(files.find("file1")->second.filename, "prices.csv");
  EXPECT_EQ(files.find("file1")->second.content_type, "text/csv");
  EXPECT_EQ(files.find("file1")->second.content, std::string("a\0b", 3));
}

TEST(HttpPost, TransportErrorsNeverShowThePath) {
  int port;
  {
    Echo closed;  // take a free port, then close it
    port = std::stoi(closed.url("").substr(17));
  }
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/bot123:SECRET/sendMessage";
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
