// One end of a byte stream to a server under test: raw bytes out, raw replies in, ten seconds
// at most per wait. Tests use it over a socket pair or a loopback connection.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>

namespace tolvane::test {

class RawPeer {
 public:
  // Owns `fd`; -1 stands for a connection that could not be made.
  explicit RawPeer(int fd) : fd_(fd) {}
  ~RawPeer() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  int fd() const { return fd_; }
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void end_sending() { ::shutdown(fd_, SHUT_WR); }
  // Everything until the server closes the connection (see ended()).
  std::string read_to_end() {
    while (fill()) {
    }
    return std::exchange(buffer_, "");
  }
  // Reads until `text` has arrived (true), or the connection ends or ten seconds pass.
  bool read_until(std::string_view text) {
    while (buffer_.find(text) == std::string::npos)
      if (!fill()) return false;
    return true;
  }
  // One reply: head and a Content-Length body; empty when the connection ends first.
  std::string read_reply() {
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return "";
    std::size_t length = 0;
    if (const auto at = buffer_.substr(0, end).find("Content-Length: "); at != std::string::npos)
      length = std::stoul(buffer_.substr(at + 16));
    while (buffer_.size() < end + 4 + length)
      if (!fill()) return "";
    std::string reply = buffer_.substr(0, end + 4 + length);
    buffer_.erase(0, reply.size());
    return reply;
  }
  // A reply head alone; empty when the connection ends first.
  std::string read_head() {
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return "";
    std::string head = buffer_.substr(0, end + 4);
    buffer_.erase(0, head.size());
    return head;
  }
  // Whether the server closed the connection without sending anything more.
  bool closed_quietly() { return read_to_end().empty() && ended(); }
  // Whether the server has closed (or reset) the connection, as opposed to keeping silent.
  bool ended() const { return ended_; }

  // Reads what is there, waiting for it; false once the connection has ended or nothing
  // came in time.
  bool fill() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10'000) != 1) return false;
    char chunk[8192];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

 private:
  int fd_;
  std::string buffer_;
  bool ended_ = false;
};

}  // namespace tolvane::test
