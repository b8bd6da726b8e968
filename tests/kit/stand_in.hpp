// A stand-in HTTP server on loopback: it records every request (multipart parts in the order
// sent) and answers from a handler its owner supplies. Built on cpp-httplib, never on the
// system's own code, so a fault there is not mirrored here.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tolvane::test {

// One part of a multipart/form-data body; text parts have no file name or content type.
struct RecordedPart {
  std::string name;
  std::string value;
  std::string file_name;
  std::string content_type;
  bool operator==(const RecordedPart&) const = default;
};

struct RecordedRequest {
  std::string method;
  std::string path;  // without the query, e.g. "/bot123:abc/sendMediaGroup"
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                 // empty for a multipart body
  std::vector<RecordedPart> parts;  // multipart bodies only
  int remote_port = 0;              // the client's port: which connection it came on
  std::chrono::steady_clock::time_point arrived;

  // The value of header `name` (any letter case), empty when absent.
  std::string header(std::string_view name) const;
  // The value of the first part named `name`, if any.
  std::optional<std::string> part(std::string_view name) const;
};

// Reads `request` into a record; `reader` is the streaming body reader of a POST or PUT
// route (parts keep their order only when read as a stream), null for other methods.
RecordedRequest record(const httplib::Request& request, const httplib::ContentReader* reader);

// The fields of an application/x-www-form-urlencoded body, decoded ("+" is a blank).
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view body);

// A reply body made while it is sent and never held whole: `size` bytes of "x", announced
// with Content-Length or sent chunked. `progress` tells how far the sending got.
struct Generated {
  enum class Framing { Length, Chunked };
  class Progress {
   public:
    enum class End { Sending, Whole, BrokenOff };
    void sent(std::size_t bytes) { sent_ += bytes; }
    void end(bool whole);
    // The bytes the connection took so far (the sockets' buffers hold some of them).
    std::size_t sent() const { return sent_; }
    // Waits until the sending ended, at most `limit`: whether the whole body went out, or the
    // peer left before (Sending when it still goes on).
    End wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

   private:
    std::atomic<std::size_t> sent_{0};
    mutable std::mutex mutex_;
    mutable std::condition_variable ended_;
    End end_ = End::Sending;
  };

  std::size_t size = 0;
  Framing framing = Framing::Length;
  std::shared_ptr<Progress> progress = std::make_shared<Progress>();
};

class StandIn {
 public:
  struct Reply {
    Reply(int status_code = 200, std::string reply_body = {}, std::string type = "application/json")
        : status(status_code), body(std::move(reply_body)), content_type(std::move(type)) {}
    int status;
    std::string body;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;  // besides the content's own
    std::optional<Generated> generated;                        // instead of `body`
  };
  // Called on the server's threads, one call per request, possibly several at once.
  using Handler = std::function<Reply(const RecordedRequest&)>;

  // Listens on 127.0.0.1 at a port the system chooses and serves until destroyed. A kept
  // connection stays open for as many requests as the client sends, one second apart at most.
  explicit StandIn(Handler handler);
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by `path`.
  std::string url(std::string_view path = "/") const;

  void set_handler(Handler handler);
  // The requests received so far, in arrival order; safe to call while requests arrive.
  std::vector<RecordedRequest> requests() const;
  // How many connections the requests so far came on.
  std::size_t connections() const;

 private:
  void serve(const httplib::Request& request, httplib::Response& response,
             const httplib::ContentReader* reader);

  httplib::Server server_;
  int port_ = -1;
  mutable std::mutex mutex_;  // guards handler_ and requests_
  Handler handler_;
  std::vector<RecordedRequest> requests_;
  std::thread thread_;
};

using Reply = StandIn::Reply;

}  // namespace tolvane::test
