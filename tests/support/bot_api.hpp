// A stand-in Telegram Bot API on loopback that records every call and answers per chat id.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace tolvane::test {

// One multipart part as the stand-in received it; text parts have no file name or type.
struct ReceivedPart {
  std::string name;
  std::string file_name;
  std::string content_type;
  std::string value;
  bool operator==(const ReceivedPart&) const = default;
};

struct ReceivedCall {
  std::string path;  // e.g. "/bot123:abc/sendMediaGroup"
  std::vector<ReceivedPart> parts;

  // The value of the first part named `name`, if any.
  std::optional<std::string> part(const std::string& name) const;
};

struct Reply {
  int status = 200;
  std::string body = R"({"ok":true,"result":{}})";
};

// Listens on 127.0.0.1 at a port the system picks, from construction until destruction.
class BotApi {
 public:
  BotApi();
  ~BotApi();
  BotApi(const BotApi&) = delete;
  BotApi& operator=(const BotApi&) = delete;

  // The base address to put into TelegramSettings.api.
  std::string base() const;

  // How calls whose chat_id part is `chat_id` are answered (default: 200 with an ok body).
  void answer(std::int64_t chat_id, Reply reply);
  // How calls without a configured chat id are answered.
  void answer_others(Reply reply);

  // The calls received so far, in arrival order.
  std::vector<ReceivedCall> calls() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<ReceivedCall> calls_;
  std::map<std::string, Reply> replies_;
  Reply others_;
};

// A loopback port that was free a moment ago, for a server under test to bind. For a port
// that refuses connections use refused_port() (support/stand_in.hpp), which stays held.
int free_port();

// Accepts connections on loopback and closes each at once without a reply.
class ClosingServer {
 public:
  ClosingServer();
  ~ClosingServer();
  ClosingServer(const ClosingServer&) = delete;
  ClosingServer& operator=(const ClosingServer&) = delete;

  std::string base() const;

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace tolvane::test
