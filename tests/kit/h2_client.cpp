// nghttp2's client session with its callbacks gathering each stream's response.
#include "kit/h2_client.hpp"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace tolvane::test {

// nghttp2 calls these static functions with the user data given at session creation, and of()
// turns that back into the H2Session. Responses and bodies are keyed by stream id.
struct H2Session::Callbacks {
  static H2Session& of(void* user) { return *static_cast<H2Session*>(user); }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t name_size, const std::uint8_t* value, std::size_t value_size,
                       std::uint8_t, void* user) {
    // operator[] creates the entry for an unseen stream. Every :status is appended, so interim and
    // final statuses are all kept in order.
    Response& response = of(user).responses_[frame->hd.stream_id];
    const std::string_view field(reinterpret_cast<const char*>(name), name_size);
    const std::string text(reinterpret_cast<const char*>(value), value_size);
    if (field == ":status") response.statuses.push_back(text);
    if (field == "content-type") response.content_type = text;
    return 0;
  }
  static int on_data(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                     std::size_t size, void* user) {
    // DATA chunks are appended in arrival order.
    of(user).responses_[id].body.append(reinterpret_cast<const char*>(data), size);
    return 0;
  }
  static int on_close(nghttp2_session*, std::int32_t id, std::uint32_t, void* user) {
    // Closing marks the response done and drops any request body still held for the stream.
    of(user).responses_[id].closed = true;
    of(user).bodies_.erase(id);
    return 0;
  }
  static int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    if (frame->hd.type == NGHTTP2_GOAWAY) of(user).goaway_ = true;
    if (frame->hd.type == NGHTTP2_SETTINGS) of(user).settings_ = true;
    return 0;
  }
  // nghttp2 pulls the body in pieces of at most size bytes, and sent is the offset reached. A
  // 10-byte body read with size 4 goes out as 4, 4 and 2 bytes, with EOF set on the third.
  static ssize_t read_body(nghttp2_session* session, std::int32_t id, std::uint8_t* out,
                           std::size_t size, std::uint32_t* flags, nghttp2_data_source*,
                           void* user) {
    Body& body = of(user).bodies_[id];
    const std::size_t n = std::min(size, body.text.size() - body.sent);
    std::memcpy(out, body.text.data() + body.sent, n);
    body.sent += n;
    if (body.sent == body.text.size()) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      // NO_END_STREAM keeps the stream open past the data, so the trailer x-check: 1 is what ends
      // it.
      if (body.trailer) {
        *flags |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
        std::string name = "x-check", value = "1";
        const nghttp2_nv nv{reinterpret_cast<std::uint8_t*>(name.data()),
                            reinterpret_cast<std::uint8_t*>(value.data()), name.size(),
                            value.size(), NGHTTP2_NV_FLAG_NONE};
        nghttp2_submit_trailer(session, id, &nv, 1);
      }
    }
    return static_cast<ssize_t>(n);
  }
};

H2Session::H2Session() {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, Callbacks::on_header);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, Callbacks::on_data);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, Callbacks::on_close);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, Callbacks::on_frame);
  // The callbacks reach this object through the pointer given here.
  nghttp2_session_client_new(&session_, callbacks, this);
  nghttp2_session_callbacks_del(callbacks);
  // The initial SETTINGS frame is only queued; take_output is what hands it out.
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
}

H2Session::~H2Session() {
  nghttp2_session_del(session_);
}

std::int32_t H2Session::submit(const std::string& method, const std::string& path,
                               const Fields& fields, std::optional<std::string> body, bool trailer,
                               const std::string& authority) {
  // HTTP/2 pseudo-headers must come before regular fields, so the caller's fields are appended
  // after them. The scheme is always "http".
  Fields all{{":method", method}, {":scheme", "http"}, {":authority", authority}, {":path", path}};
  all.insert(all.end(), fields.begin(), fields.end());
  std::vector<nghttp2_nv> nv;
  nv.reserve(all.size());
  // nv points into the strings of all, which must stay alive while nghttp2_submit_request runs.
  for (auto& [name, value] : all)
    nv.push_back({reinterpret_cast<std::uint8_t*>(name.data()),
                  reinterpret_cast<std::uint8_t*>(value.data()), name.size(), value.size(),
                  NGHTTP2_NV_FLAG_NONE});
  nghttp2_data_provider provider{};
  provider.read_callback = Callbacks::read_body;
  const std::int32_t id = nghttp2_submit_request(session_, nullptr, nv.data(), nv.size(),
                                                 body ? &provider : nullptr, nullptr);
  // A negative id is an nghttp2 error code returned as is, and nothing is recorded for it.
  if (id < 0) return id;
  // The body can only be stored once the stream id is known; read_body reads it later, during
  // take_output.
  if (body) bodies_[id] = Body{std::move(*body), 0, trailer};
  // An empty entry makes all_closed wait for this stream even if no frame ever arrives for it.
  responses_[id];
  return id;
}

bool H2Session::take_output(std::string& out) {
  const std::uint8_t* data = nullptr;
  ssize_t n;
  // mem_send returns chunks until 0, meaning nothing is left, or a negative error; the result is
  // true only in the first case.
  while ((n = nghttp2_session_mem_send(session_, &data)) > 0)
    out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
  return n == 0;
}

bool H2Session::feed(const char* data, std::size_t size) {
  // Callbacks fire inside this call, and a negative result from nghttp2 means a session error.
  return nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(data), size) >= 0;
}

bool H2Session::all_closed() const {
  // With no stream submitted, the map is empty and this is true.
  return std::all_of(responses_.begin(), responses_.end(),
                     [](const auto& entry) { return entry.second.closed; });
}

bool H2Session::wants_read() const {
  return nghttp2_session_want_read(session_) != 0;
}

}  // namespace tolvane::test
