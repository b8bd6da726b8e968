// Cleartext HTTP/2 (prior knowledge) on one connection: an nghttp2 server session fed from the
// socket, a writer that sends whatever the session has queued at once, and one task per
// admitted stream, so streams are handled concurrently. Reading and writing are chains of
// callbacks, not coroutines: an idle connection holds a wait for input and nothing more.
#include "httpd/http2.hpp"

#include <nghttp2/nghttp2.h>

#include <array>
#include <boost/asio/detached.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "httpd/request.hpp"

namespace tolvane::httpd {

namespace {

// Per stream: the most header bytes accepted, like an HTTP/1.1 head.
constexpr std::size_t max_header_bytes = 16 * 1024;
constexpr std::uint32_t max_concurrent_streams = 100;

class Http2Session : public std::enable_shared_from_this<Http2Session> {
 public:
  explicit Http2Session(std::shared_ptr<Connection> connection)
      : connection_(std::move(connection)) {}
  ~Http2Session() {
    if (session_) nghttp2_session_del(session_);
  }
  Http2Session(const Http2Session&) = delete;
  Http2Session& operator=(const Http2Session&) = delete;

  // Starts the session on the bytes already read. From then on it lives in its callbacks and
  // closes the connection when it ends: an idle connection holds no coroutine at all.
  void begin(beast::flat_buffer buffer);

 private:
  struct Stream {
    Head head;
    std::size_t header_bytes = 0;
    std::string body;
    bool answered = false;
    Reply reply;
    std::size_t sent = 0;
    // Set when the stream closes before its update is answered: if the update's batch has not
    // begun, the writer drops it.
    std::shared_ptr<std::atomic<bool>> cancel;
  };

  bool start();
  bool feed(const void* data, std::size_t size);
  void read_more();
  void on_readable(const boost::system::error_code& wait_error);
  void stop_reading();
  // Sends what the session has queued. Within feed() it waits: nghttp2 must not be asked for
  // output from its own callbacks (a stream answered at once, say), and the flush that follows
  // feed() sends it.
  void flush();
  // Once reading has stopped and nothing is being or about to be written, the session ends.
  void note_writer_quiet();
  void go_away();
  // Waiting (for the connection limit) once no stream is open and no update is being handled.
  void note_idle() {
    if (streams_.empty() && handling_ == 0) connection_->set_waiting(true);
  }
  void answer(std::int32_t id, Reply reply);
  void complete(std::int32_t id, Stream& stream);
  void check_health(std::int32_t id);
  static asio::awaitable<void> health_stream(std::shared_ptr<Http2Session> self, std::int32_t id);
  static asio::awaitable<void> handle_stream(std::shared_ptr<Http2Session> self, std::int32_t id,
                                             std::string body, UpdateWriter::Cancel cancel);

  static Http2Session& of(void* user_data) { return *static_cast<Http2Session*>(user_data); }
  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data);
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t name_size, const std::uint8_t* value, std::size_t value_size,
                       std::uint8_t flags, void* user_data);
  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data);
  static int on_data_chunk_recv(nghttp2_session*, std::uint8_t flags, std::int32_t id,
                                const std::uint8_t* data, std::size_t size, void* user_data);
  static int on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t error_code,
                             void* user_data);
  static ssize_t read_body(nghttp2_session*, std::int32_t id, std::uint8_t* out, std::size_t size,
                           std::uint32_t* data_flags, nghttp2_data_source*, void* user_data);

  std::shared_ptr<Connection> connection_;
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, Stream> streams_;
  std::string out_;      // what the write in progress sends
  bool reading_ = true;  // false once the session cannot go on: close without a last flush
  bool ended_ = false;   // nothing more is read
  bool writing_ = false;
  bool feeding_ = false;      // within nghttp2_session_mem_recv
  std::size_t handling_ = 0;  // streams whose update is being handled
};

// nghttp2 calls back from C: nothing may be thrown through it.
template <class F>
int guarded(F&& f) {
  try {
    return f();
  } catch (...) {
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }
}

int Http2Session::on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  return guarded([&] {
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      of(user_data).streams_.try_emplace(frame->hd.stream_id);
      of(user_data).connection_->set_waiting(false);
    }
    return 0;
  });
}

int Http2Session::on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                            std::size_t name_size, const std::uint8_t* value,
                            std::size_t value_size, std::uint8_t, void* user_data) {
  return guarded([&] {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST)
      return 0;  // trailers
    auto found = of(user_data).streams_.find(frame->hd.stream_id);
    if (found == of(user_data).streams_.end()) return 0;
    Stream& stream = found->second;
    stream.header_bytes += name_size + value_size;
    if (stream.header_bytes > max_header_bytes)
      return static_cast<int>(NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE);
    const std::string_view field(reinterpret_cast<const char*>(name), name_size);
    std::string text(reinterpret_cast<const char*>(value), value_size);
    if (field == ":method")
      stream.head.method = std::move(text);
    else if (field == ":path")
      stream.head.target = std::move(text);
    else if (!field.starts_with(':'))
      stream.head.headers.emplace_back(field, std::move(text));
    return 0;
  });
}

int Http2Session::on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  return guarded([&] {
    Http2Session& self = of(user_data);
    const bool request_headers =
        frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST;
    // A request ends with the END_STREAM of its headers, its last DATA or its trailers.
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    auto found = self.streams_.find(frame->hd.stream_id);
    if (found == self.streams_.end()) return 0;
    Stream& stream = found->second;
    if (request_headers) {
      auto verdict = judge_head(stream.head, self.connection_->services().state->settings.telegram);
      if (std::holds_alternative<HealthCheck>(verdict)) {
        self.check_health(frame->hd.stream_id);
        return 0;
      }
      if (auto* refused = std::get_if<Reply>(&verdict)) {
        self.answer(frame->hd.stream_id, std::move(*refused));
        return 0;
      }
      const auto expect = stream.head.header("expect");
      if (!(frame->hd.flags & NGHTTP2_FLAG_END_STREAM) && expect &&
          core::iequals(*expect, "100-continue")) {
        const nghttp2_nv go_on{
            const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(":status")),
            const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>("100")), 7, 3,
            NGHTTP2_NV_FLAG_NONE};
        nghttp2_submit_headers(self.session_, NGHTTP2_FLAG_NONE, frame->hd.stream_id, nullptr,
                               &go_on, 1, nullptr);
      }
    }
    if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) self.complete(frame->hd.stream_id, stream);
    return 0;
  });
}

int Http2Session::on_data_chunk_recv(nghttp2_session*, std::uint8_t, std::int32_t id,
                                     const std::uint8_t* data, std::size_t size, void* user_data) {
  return guarded([&] {
    Http2Session& self = of(user_data);
    auto found = self.streams_.find(id);
    if (found == self.streams_.end() || found->second.answered) return 0;
    Stream& stream = found->second;
    if (stream.body.size() + size > max_body_size) {
      stream.body = std::string();
      self.answer(id, body_too_large());
      return 0;
    }
    stream.body.append(reinterpret_cast<const char*>(data), size);
    return 0;
  });
}

int Http2Session::on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t,
                                  void* user_data) {
  // A handler still running for this stream finds it gone and drops its reply; an update
  // still waiting for the writer is dropped too (a reset stream is a request withdrawn).
  auto& streams = of(user_data).streams_;
  if (const auto found = streams.find(id); found != streams.end()) {
    if (found->second.cancel) found->second.cancel->store(true);
    streams.erase(found);
  }
  of(user_data).note_idle();
  return 0;
}

ssize_t Http2Session::read_body(nghttp2_session*, std::int32_t id, std::uint8_t* out,
                                std::size_t size, std::uint32_t* data_flags, nghttp2_data_source*,
                                void* user_data) {
  auto found = of(user_data).streams_.find(id);
  if (found == of(user_data).streams_.end()) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  Stream& stream = found->second;
  const std::size_t n = std::min(size, stream.reply.body.size() - stream.sent);
  std::memcpy(out, stream.reply.body.data() + stream.sent, n);
  stream.sent += n;
  if (stream.sent == stream.reply.body.size()) *data_flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(n);
}

nghttp2_nv header(std::string_view name, std::string_view value) {
  return {const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(name.data())),
          const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(value.data())),
          name.size(), value.size(), NGHTTP2_NV_FLAG_NONE};
}

void Http2Session::answer(std::int32_t id, Reply reply) {
  auto found = streams_.find(id);
  if (found == streams_.end()) return;
  log_reply(connection_->services(), reply);
  Stream& stream = found->second;
  stream.answered = true;
  stream.reply = std::move(reply);
  const std::string status = std::to_string(stream.reply.status);
  const std::string length = std::to_string(stream.reply.body.size());
  const std::string retry_after = std::to_string(retry_after_seconds);
  std::vector<nghttp2_nv> fields{header(":status", status)};
  if (stream.reply.content_type)
    fields.push_back(header("content-type", *stream.reply.content_type));
  if (stream.reply.status == 503) fields.push_back(header("retry-after", retry_after));
  fields.push_back(header("content-length", length));
  nghttp2_data_provider provider{};
  provider.read_callback = read_body;
  // nghttp2 copies the fields; the body is read from the stream as it is sent.
  const bool no_body = stream.reply.body.empty() || stream.head.method == "HEAD";
  nghttp2_submit_response(session_, id, fields.data(), fields.size(),
                          no_body ? nullptr : &provider);
}

void Http2Session::complete(std::int32_t id, Stream& stream) {
  if (stream.answered) return;
  // Streams that were reset while their update waits still count here until the writer has
  // dropped them, so resetting streams cannot queue updates without end.
  if (handling_ >= max_updates_per_connection) {
    stream.body = std::string();
    answer(id, busy());
    return;
  }
  ++handling_;
  connection_->suspend_timeout();
  stream.cancel = std::make_shared<std::atomic<bool>>(false);
  asio::co_spawn(connection_->socket().get_executor(),
                 handle_stream(shared_from_this(), id, std::move(stream.body), stream.cancel),
                 asio::detached);
  stream.body = std::string();
}

void Http2Session::check_health(std::int32_t id) {
  auto found = streams_.find(id);
  if (found == streams_.end() || found->second.answered) return;
  // Marked answered now, so a body or END_STREAM arriving meanwhile is not taken for an update.
  found->second.answered = true;
  ++handling_;
  connection_->suspend_timeout();
  asio::co_spawn(connection_->socket().get_executor(), health_stream(shared_from_this(), id),
                 asio::detached);
}

asio::awaitable<void> Http2Session::health_stream(std::shared_ptr<Http2Session> self,
                                                  std::int32_t id) {
  Reply reply{503, std::string("text/plain; charset=utf-8"), ""};
  try {
    reply = co_await answer_health(self->connection_->services());
  } catch (const std::exception&) {
    // Out of memory or threads: the check fails, the connection goes on.
  }
  if (--self->handling_ == 0) self->connection_->expire_after(idle_timeout);
  if (self->connection_->closed()) co_return;
  self->answer(id, std::move(reply));
  self->flush();
}

asio::awaitable<void> Http2Session::handle_stream(std::shared_ptr<Http2Session> self,
                                                  std::int32_t id, std::string body,
                                                  UpdateWriter::Cancel cancel) {
  Reply reply = reply_for(Outcome::Failed);
  try {
    std::string whole = std::move(body);
    reply =
        co_await answer_body(self->connection_->services(), std::move(whole), std::move(cancel));
  } catch (const std::exception&) {
    // Out of memory or threads: the stream gets the failure reply, the connection goes on.
  }
  if (--self->handling_ == 0) self->connection_->expire_after(idle_timeout);
  if (self->connection_->closed()) co_return;
  self->answer(id, std::move(reply));
  self->flush();
  self->note_idle();
}

bool Http2Session::start() {
  nghttp2_session_callbacks* callbacks = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data_chunk_recv);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close);
  // An idle session should hold little: no closed streams kept for priorities, and no
  // dynamic header tables (replies are a few short fields; requests carry them in full).
  nghttp2_option* options = nullptr;
  if (nghttp2_option_new(&options) != 0) {
    nghttp2_session_callbacks_del(callbacks);
    return false;
  }
  nghttp2_option_set_no_closed_streams(options, 1);
  nghttp2_option_set_max_deflate_dynamic_table_size(options, 0);
  const int rc = nghttp2_session_server_new2(&session_, callbacks, this, options);
  nghttp2_option_del(options);
  nghttp2_session_callbacks_del(callbacks);
  if (rc != 0) return false;
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, max_concurrent_streams},
      {NGHTTP2_SETTINGS_HEADER_TABLE_SIZE, 0}};
  return nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings)) == 0;
}

// Gives received bytes to the session; false when the session cannot go on at all.
bool Http2Session::feed(const void* data, std::size_t size) {
  feeding_ = true;
  const ssize_t used =
      nghttp2_session_mem_recv(session_, static_cast<const std::uint8_t*>(data), size);
  feeding_ = false;
  return used >= 0;
}

void Http2Session::flush() {
  if (writing_ || feeding_) return;
  if (connection_->closed()) {
    note_writer_quiet();
    return;
  }
  out_.clear();
  for (;;) {
    const std::uint8_t* data = nullptr;
    const ssize_t n = nghttp2_session_mem_send(session_, &data);
    if (n < 0) {
      connection_->close();
      note_writer_quiet();
      return;
    }
    if (n == 0) break;
    out_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    if (out_.size() >= 64 * 1024) break;
  }
  if (!out_.empty()) {
    // Sent at once, without waiting for more: a reply must not sit in a buffer.
    writing_ = true;
    asio::async_write(
        connection_->socket(), asio::buffer(out_),
        [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
          self->writing_ = false;
          if (ec) self->connection_->close();
          // A callback of the run time: whatever goes wrong ends this connection only.
          try {
            self->flush();
          } catch (const std::exception&) {
            self->connection_->close();
            self->note_writer_quiet();
          }
        });
    return;
  }
  if (out_.capacity() > 1024) out_ = std::string();  // an idle connection keeps no buffer
  const bool done =
      nghttp2_session_want_read(session_) == 0 && nghttp2_session_want_write(session_) == 0;
  if (ended_ || done) connection_->close();  // nothing more comes: this was the last flush
  note_writer_quiet();
}

// A stop lets the streams already begun finish and refuses new ones; the writer closes the
// connection once the session wants neither to read nor to write.
void Http2Session::go_away() {
  if (ended_) return;
  nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE,
                        nghttp2_session_get_last_proc_stream_id(session_), NGHTTP2_NO_ERROR,
                        nullptr, 0);
  flush();
}

void Http2Session::begin(beast::flat_buffer buffer) {
  try {
    if (!start()) {
      connection_->close();
      return;
    }
    connection_->on_stop([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->go_away();
    });
    if (connection_->stopping()) go_away();
    connection_->set_waiting(true);  // no stream yet
    boost::system::error_code ignored;
    connection_->socket().non_blocking(true, ignored);
    reading_ = feed(buffer.data().data(), buffer.size());
  } catch (const std::exception&) {
    reading_ = false;
  }
  read_more();
}

void Http2Session::read_more() {
  if (!reading_ || nghttp2_session_want_read(session_) == 0) {
    stop_reading();
    return;
  }
  // What the input asked for (SETTINGS and PING acknowledgements, window updates, replies
  // answered at once) goes out now: outside nghttp2's callbacks no hop is needed.
  if (nghttp2_session_want_write(session_) != 0) flush();
  if (handling_ == 0) connection_->expire_after(idle_timeout);
  // Wait without a buffer, then read into the thread's own: the session copies what it keeps
  // before feed() returns, so a thousand idle connections hold no read buffers.
  connection_->socket().async_wait(
      Socket::wait_read,
      [self = shared_from_this()](const boost::system::error_code& ec) { self->on_readable(ec); });
}

void Http2Session::on_readable(const boost::system::error_code& wait_error) {
  // A callback of the run time: whatever goes wrong ends this connection only.
  try {
    if (wait_error) {
      stop_reading();
      return;
    }
    thread_local std::array<char, 16 * 1024> chunk;
    boost::system::error_code read_error;
    const std::size_t n = connection_->socket().read_some(asio::buffer(chunk), read_error);
    if (read_error && read_error != asio::error::would_block &&
        read_error != asio::error::try_again) {
      stop_reading();
      return;
    }
    if (!read_error) reading_ = feed(chunk.data(), n);
    read_more();
  } catch (const std::exception&) {
    reading_ = false;
    stop_reading();
  }
}

void Http2Session::stop_reading() {
  if (ended_) return;
  ended_ = true;
  if (reading_) {
    flush();  // the session has said its last word (GOAWAY): send it, then close
  } else {
    connection_->close();
    note_writer_quiet();
  }
}

void Http2Session::note_writer_quiet() {
  if (!ended_ || writing_) return;
  connection_->on_stop(nullptr);
  connection_->close();
}

}  // namespace

void serve_http2(std::shared_ptr<Connection> connection, beast::flat_buffer buffer) {
  std::make_shared<Http2Session>(std::move(connection))->begin(std::move(buffer));
}

}  // namespace tolvane::httpd
