// The Bot API stand-in: a StandIn whose handler picks the reply by the call's document or
// chat_id part.
#include "kit/bot_api.hpp"

namespace tolvane::test {

BotApi::BotApi()
    : server_([this](const RecordedRequest& call) {
        std::lock_guard lock(mutex_);
        if (const auto document = call.part("document")) {
          if (const auto found = documents_.find(*document); found != documents_.end())
            return found->second;
        }
        const auto chat = call.part("chat_id");
        const auto found = chat ? replies_.find(*chat) : replies_.end();
        return found == replies_.end() ? others_ : found->second;
      }) {}

void BotApi::answer(std::int64_t chat_id, Reply reply) {
  std::lock_guard lock(mutex_);
  replies_[std::to_string(chat_id)] = std::move(reply);
}

void BotApi::answer_document(std::string url, Reply reply) {
  std::lock_guard lock(mutex_);
  documents_[std::move(url)] = std::move(reply);
}

void BotApi::answer_others(Reply reply) {
  std::lock_guard lock(mutex_);
  others_ = std::move(reply);
}

std::string method(const RecordedRequest& call) {
  return call.path.substr(call.path.rfind('/') + 1);
}

}  // namespace tolvane::test
