// The recording stand-in server over cpp-httplib.
#include "kit/stand_in.hpp"

#include <algorithm>
#include <cctype>
#include <set>
#include <stdexcept>

namespace tolvane::test {
namespace {

// Case-insensitive comparison for header names; the four-iterator std::equal makes names of
// different lengths compare unequal.
bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// -1 for anything that is not a hex digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "+" becomes a space and "%XX" its byte ("%41" gives "A"); a "%" without two hex digits after it
// is kept as written.
std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Sends `generated` in pieces of 64 KiB, counting what the connection takes.
void send_generated(const Generated& generated, const std::string& content_type,
                    httplib::Response& response) {
  // A single shared buffer of "x" bytes; each write sends at most 64 KiB of it, so 150000 bytes go
  // out as 65536, 65536 and 18928.
  static const std::string piece(64 * 1024, 'x');
  const auto progress = generated.progress;
  const std::size_t size = generated.size;
  // `offset` is how much httplib has sent so far. Progress is counted only after the sink accepts
  // the write, and false stops the reply.
  const auto write = [progress, size](std::size_t offset, httplib::DataSink& sink) {
    const std::size_t n = std::min(piece.size(), size - offset);
    if (!sink.write(piece.data(), n)) return false;
    progress->sent(n);
    return true;
  };
  // httplib calls this once the reply is over, with whether all of it went out.
  const auto release = [progress](bool whole) { progress->end(whole); };
  // Length framing declares the size up front; the chunked provider ends the body with sink.done()
  // once `offset` reaches `size`.
  if (generated.framing == Generated::Framing::Length) {
    response.set_content_provider(
        size, content_type,
        [write](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          return write(offset, sink);
        },
        release);
  } else {
    response.set_chunked_content_provider(
        content_type,
        [write, size](std::size_t offset, httplib::DataSink& sink) {
          if (offset < size) return write(offset, sink);
          sink.done();
          return true;
        },
        release);
  }
}

}  // namespace

// Splits on "&", then each field at its first "="; a field without "=" gets an empty value.
// "x=1&y" gives (x, 1) and (y, ""), and "a&&b" gives an empty pair between them.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> fields;
  while (!body.empty()) {
    const auto end = std::min(body.find('&'), body.size());
    const std::string_view field = body.substr(0, end);
    const auto equals = std::min(field.find('='), field.size());
    fields.emplace_back(form_decode(field.substr(0, equals)),
                        form_decode(field.substr(std::min(equals + 1, field.size()))));
    // std::min keeps the last field, which has no "&" after it, from running past the end.
    body.remove_prefix(std::min(end + 1, body.size()));
  }
  return fields;
}

// The first header matching in any case; an absent header gives an empty string, just as an empty
// one does.
std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return {};
}

// Exact-case match on the first part; nullopt tells absence apart from an empty value.
std::optional<std::string> RecordedRequest::part(std::string_view name) const {
  for (const auto& p : parts) {
    if (p.name == name) return p.value;
  }
  return std::nullopt;
}

// A reader exists only on the POST and PUT routes. For multipart, the first callback starts a new
// part and the second appends to the last one; other bodies are streamed whole. GET and DELETE
// take `request.body`.
RecordedRequest record(const httplib::Request& request, const httplib::ContentReader* reader) {
  RecordedRequest recorded;
  recorded.arrived = std::chrono::steady_clock::now();
  recorded.remote_port = request.remote_port;
  recorded.method = request.method;
  recorded.path = request.path;
  recorded.content_type = request.get_header_value("Content-Type");
  for (const auto& [key, value] : request.headers) recorded.headers.emplace_back(key, value);
  if (reader && request.is_multipart_form_data()) {
    (*reader)(
        [&](const httplib::MultipartFormData& part) {
          recorded.parts.push_back({part.name, {}, part.filename, part.content_type});
          return true;
        },
        [&](const char* data, std::size_t size) {
          recorded.parts.back().value.append(data, size);
          return true;
        });
  } else if (reader) {
    (*reader)([&](const char* data, std::size_t size) {
      recorded.body.append(data, size);
      return true;
    });
  } else {
    recorded.body = request.body;
  }
  return recorded;
}

// The state is set under the lock before the notify, so a woken waiter sees it.
void Generated::Progress::end(bool whole) {
  {
    std::lock_guard lock(mutex_);
    end_ = whole ? End::Whole : End::BrokenOff;
  }
  ended_.notify_all();
}

// Returns Sending if the limit passes before the reply ends.
Generated::Progress::End Generated::Progress::wait(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  ended_.wait_for(lock, limit, [this] { return end_ != End::Sending; });
  return end_;
}

// Every path is routed for POST, PUT, GET and DELETE; no other method has a route.
StandIn::StandIn(Handler handler) : handler_(std::move(handler)) {
  auto with_reader = [this](const httplib::Request& request, httplib::Response& response,
                            const httplib::ContentReader& reader) {
    serve(request, response, &reader);
  };
  auto plain = [this](const httplib::Request& request, httplib::Response& response) {
    serve(request, response, nullptr);
  };
  // httplib would close a kept connection after five requests, and its stop() waits for kept
  // connections to time out; replies go out in several writes, which must not wait for an ACK.
  server_.set_keep_alive_max_count(100000);
  server_.set_keep_alive_timeout(1);
  server_.set_tcp_nodelay(true);
  server_.Post(".*", with_reader);
  server_.Put(".*", with_reader);
  server_.Get(".*", plain);
  server_.Delete(".*", plain);
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ < 0) throw std::runtime_error("stand-in: cannot bind a loopback port");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() only takes effect once the accept loop runs; connections queue meanwhile.
  while (!server_.is_running()) std::this_thread::yield();
}

// stop() must come first, since join would otherwise wait on an accept loop that never returns.
StandIn::~StandIn() {
  server_.stop();
  thread_.join();
}

std::string StandIn::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// `serve` copies the handler under the same lock, so a request already being handled keeps the
// handler it took.
void StandIn::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

// Returns a copy, so a test can inspect it while requests keep arriving.
std::vector<RecordedRequest> StandIn::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Counts distinct client ports among recorded requests; a connection that sent no request is not
// counted, and connections sharing a port count once.
std::size_t StandIn::connections() const {
  std::lock_guard lock(mutex_);
  std::set<int> ports;
  for (const auto& request : requests_) ports.insert(request.remote_port);
  return ports.size();
}

// The body is read before the lock is taken, and the handler runs after it is released, so a slow
// handler holds up no other request and may call requests() itself.
void StandIn::serve(const httplib::Request& request, httplib::Response& response,
                    const httplib::ContentReader* reader) {
  RecordedRequest recorded = record(request, reader);
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(recorded);
    handler = handler_;
  }
  // With no handler set, the reply is a default Reply.
  Reply reply = handler ? handler(recorded) : Reply{};
  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  if (reply.generated) {
    send_generated(*reply.generated, reply.content_type, response);
  } else {
    response.set_content(reply.body, reply.content_type);
  }
}

}  // namespace tolvane::test
