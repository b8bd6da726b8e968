// An HTTP/2 client session without I/O, for the tests and benchmarks that speak cleartext
// HTTP/2 (prior knowledge) to the server: requests are submitted, the bytes to send are taken
// out, the bytes received are fed in. Built on nghttp2's client, never on the system's code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct nghttp2_session;

namespace tolvane::test {

class H2Session {
 public:
  using Fields = std::vector<std::pair<std::string, std::string>>;

  struct Response {
    std::vector<std::string> statuses;  // interim (100) ones first
    std::string content_type;
    std::string body;
    bool closed = false;
  };

  // A session whose first output is the connection preface and its SETTINGS.
  H2Session();
  ~H2Session();
  H2Session(const H2Session&) = delete;
  H2Session& operator=(const H2Session&) = delete;

  // Submits a request for `path` on `authority` with `fields` (lower-case names) after the
  // pseudo-header fields; without a body it sends no DATA. With `trailer` the body ends with a
  // trailer field ("x-check: 1") instead of END_STREAM on its last DATA. Returns the stream id.
  std::int32_t submit(const std::string& method, const std::string& path, const Fields& fields,
                      std::optional<std::string> body, bool trailer = false,
                      const std::string& authority = "x");

  // Appends what is to be sent now (frames, acknowledgements, window updates) to `out`; false
  // on a session error.
  bool take_output(std::string& out);
  // Takes in bytes received; false on a protocol error.
  bool feed(const char* data, std::size_t size);

  // The response of stream `id` so far.
  const Response& response(std::int32_t id) { return responses_[id]; }
  // Forgets a stream's response (a long-lived connection's would pile up).
  void forget(std::int32_t id) { responses_.erase(id); }
  // Whether every stream submitted has been closed.
  bool all_closed() const;
  bool goaway_received() const { return goaway_; }
  bool settings_received() const { return settings_; }
  // False once the session expects nothing more from the server (after a GOAWAY).
  bool wants_read() const;

 private:
  struct Body {
    std::string text;
    std::size_t sent = 0;
    bool trailer = false;
  };
  struct Callbacks;

  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, Response> responses_;
  std::map<std::int32_t, Body> bodies_;
  bool goaway_ = false;
  bool settings_ = false;
};

}  // namespace tolvane::test
