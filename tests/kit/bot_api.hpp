// A stand-in Telegram Bot API on loopback: records every call and answers per chat id.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kit/stand_in.hpp"

namespace tolvane::test {

class BotApi {
 public:
  BotApi();

  // The base address to put into TelegramSettings.api.
  std::string base() const { return server_.url(""); }

  // How calls whose chat_id part is `chat_id` are answered (default: 200 with an ok body).
  void answer(std::int64_t chat_id, Reply reply);
  // How sendDocument calls for the document `url` are answered, whatever their chat (before
  // any answer by chat id).
  void answer_document(std::string url, Reply reply);
  // How calls without a configured chat id are answered.
  void answer_others(Reply reply);

  // The calls received so far, in arrival order.
  std::vector<RecordedRequest> calls() const { return server_.requests(); }

 private:
  std::mutex mutex_;  // guards the replies, read on the server's threads
  std::map<std::string, Reply> replies_;
  std::map<std::string, Reply> documents_;
  Reply others_{200, R"({"ok":true,"result":{}})"};
  StandIn server_;  // last: it stops before the replies it reads go
};

// The Bot API method a recorded call went to ("sendMediaGroup", ...).
std::string method(const RecordedRequest& call);

}  // namespace tolvane::test
