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
  int port() const { return server_.port(); }

  // How calls whose chat_id part is `chat_id` are answered (default: 200 with an ok body).
  void answer(std::int64_t chat_id, Reply reply);
  // How sendDocument calls for the document `url` are answered, whatever their chat (before
  // any answer by chat id).
  void answer_document(std::string url, Reply reply);
  // How calls without a configured chat id are answered: always with `reply`, or by `handler`
  // (run on the server's threads, several calls at once).
  void answer_others(Reply reply);
  void answer_others(StandIn::Handler handler);

  // Answers the calls without a configured chat id as Telegram does, with the sent Message(s)
  // naming each document by a file_id: "id:" and the uploaded file's name or the document's
  // link, or the file_id the call named.
  void answer_with_file_ids();

  // The calls received so far, in arrival order.
  std::vector<RecordedRequest> calls() const { return server_.requests(); }

 private:
  std::mutex mutex_;  // guards the replies, read on the server's threads
  std::map<std::string, Reply> replies_;
  std::map<std::string, Reply> documents_;
  StandIn::Handler others_;
  StandIn server_;  // last: it stops before the replies it reads go
};

// Telegram's 200 reply to `call`, its result naming each document it carried by a file_id
// (see BotApi::answer_with_file_ids).
Reply reply_with_file_ids(const RecordedRequest& call);

// The Bot API method a recorded call went to ("sendMediaGroup", ...).
std::string method(const RecordedRequest& call);

// A call as a reader of what a chat was sent wants it: the method and the chat, then each part
// in the order sent (files with their name, type, size and content; a media group's documents
// by file name with their captions), every line indented; a form body as it came. Never the
// path, which holds the bot token.
std::string describe_call(const RecordedRequest& call);

}  // namespace tolvane::test
