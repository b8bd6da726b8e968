// Stand-in Bot API over cpp-httplib; multipart parts are read as a stream to keep their order.
#include "support/bot_api.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tolvane::test {
namespace {

int bound_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("getsockname failed");
  }
  return ntohs(address.sin_port);
}

int loopback_socket() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    throw std::runtime_error("bind failed");
  }
  return fd;
}

}  // namespace

std::optional<std::string> ReceivedCall::part(const std::string& name) const {
  for (const auto& p : parts) {
    if (p.name == name) return p.value;
  }
  return std::nullopt;
}

BotApi::BotApi() : server_(std::make_unique<httplib::Server>()) {
  server_->Post(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response,
                                 const httplib::ContentReader& read) {
    ReceivedCall call{request.path, {}};
    if (request.is_multipart_form_data()) {
      read(
          [&](const httplib::MultipartFormData& header) {
            call.parts.push_back({header.name, header.filename, header.content_type, {}});
            return true;
          },
          [&](const char* data, std::size_t length) {
            call.parts.back().value.append(data, length);
            return true;
          });
    } else {
      read([](const char*, std::size_t) { return true; });
    }
    std::lock_guard lock(mutex_);
    auto chat = call.part("chat_id");
    auto found = chat ? replies_.find(*chat) : replies_.end();
    const Reply& reply = found != replies_.end() ? found->second : others_;
    calls_.push_back(std::move(call));
    response.status = reply.status;
    response.set_content(reply.body, "application/json");
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("stand-in Bot API could not bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() before the loop runs would be lost, so wait until it does.
  while (!server_->is_running()) std::this_thread::yield();
}

BotApi::~BotApi() {
  server_->stop();
  thread_.join();
}

std::string BotApi::base() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void BotApi::answer(std::int64_t chat_id, Reply reply) {
  std::lock_guard lock(mutex_);
  replies_[std::to_string(chat_id)] = std::move(reply);
}

void BotApi::answer_others(Reply reply) {
  std::lock_guard lock(mutex_);
  others_ = std::move(reply);
}

std::vector<ReceivedCall> BotApi::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

int free_port() {
  // The port was just free and is no longer listened on; nothing else on this machine takes
  // ephemeral ports for listening in the meantime.
  int fd = loopback_socket();
  int port = bound_port(fd);
  close(fd);
  return port;
}

ClosingServer::ClosingServer() : fd_(loopback_socket()) {
  if (listen(fd_, 16) != 0) throw std::runtime_error("listen failed");
  port_ = bound_port(fd_);
  thread_ = std::thread([fd = fd_] {
    for (;;) {
      int connection = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;  // the listener was shut down
      // Abort instead of closing gracefully, so the client sees a reset, not a clean end.
      linger abort{1, 0};
      setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      close(connection);
    }
  });
}

ClosingServer::~ClosingServer() {
  shutdown(fd_, SHUT_RDWR);
  thread_.join();
  close(fd_);
}

std::string ClosingServer::base() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

}  // namespace tolvane::test
