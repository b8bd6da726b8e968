// tolvane-standin as the demo runs it: the port on its first line, and the log of a media
// group naming each attached document by its file name.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "http/client.hpp"
#include "kit/process.hpp"
#include "support/temp_dir.hpp"

namespace tolvane {
namespace {

TEST(Standin, LogsAMediaGroupWithItsDocumentsByFileName) {
  test::TempDir dir;
  test::Process standin(std::string(TOLVANE_BIN_DIR) + "/tolvane-standin",
                        test::Launch{{"--log", dir.file("log")}, {}, dir.path(), std::nullopt});
  const std::string port = standin.first_line();
  ASSERT_FALSE(port.empty()) << standin.err();

  // A file name shorter than "attach://" once made the log line throw.
  const http::Multipart parts{
      {"chat_id", "5", "", ""},
      {"file1", "a,b\n1,2", "a.csv", "text/csv"},
      {"media", R"([{"type":"document","media":"attach://file1","caption":"hi"}])", "", ""},
  };
  auto reply = http::post("http://127.0.0.1:" + port + "/bot1:x/sendMediaGroup", parts);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, R"({"ok":true,"result":{"message_id":1}})");

  std::ifstream log(dir.file("log"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(log), {}),
            "sendMediaGroup to chat 5\n"
            "  file1: a.csv (text/csv, 7 bytes)\n"
            "    | a,b\n"
            "    | 1,2\n"
            "  document a.csv, caption ((none)): hi\n\n");
}

}  // namespace
}  // namespace tolvane
