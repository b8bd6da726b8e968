// The HTTP client every outside call uses: POST requests over connections kept for the whole
// process, with time-outs on every request; TLS certificates verified for https addresses.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace tolvane::http {

// application/x-www-form-urlencoded fields, in order.
using Form = std::vector<std::pair<std::string, std::string>>;

// One multipart/form-data part: a text part has no file name and no content type.
struct Part {
  std::string name;
  std::string value;
  std::string file_name;
  std::string content_type;
};
using Multipart = std::vector<Part>;

using Body = std::variant<std::monostate, Form, Multipart>;

// How long one request may take. The defaults are the production limits, the one place they
// are fixed.
struct Timeouts {
  std::chrono::milliseconds connect{10'000};  // name resolution, TCP and TLS
  // Less than one byte a second, sent or received, for this long. libcurl averages the speed
  // over the last five seconds, so a connection that falls silent fails up to 5 s later.
  std::chrono::seconds stalled{30};
  std::chrono::milliseconds total{120'000};  // the whole request
  // When given, setting it ends a request in flight within a second (a stopping server must
  // not wait out a hung peer); the request then fails like any transport failure.
  const std::atomic<bool>* abandon = nullptr;
};

class Session;

// What every request of a process shares: its time-outs and the CA bundle that verifies https
// peers. Chosen once by the program's main.
struct Options {
  // Time-outs alone convert to options with the system's certificates.
  Options(Timeouts time_outs = {}, std::string bundle = {})
      : limits(time_outs), ca_bundle(std::move(bundle)) {}

  Timeouts limits;
  std::string ca_bundle;  // a PEM file; empty: the system's certificates
  // The largest reply body a request accepts, in bytes; 0: any size. A larger one fails the
  // request as soon as its announced length or the bytes read so far pass the limit.
  std::size_t reply_limit = 0;
  // When set, requests run on the session's connections (see Session), not on their own.
  std::shared_ptr<Session> session;
};

// Connections shared by requests made on several threads at once: an HTTP/2 peer gets one
// connection with the requests multiplexed on it, an HTTP/1.1 peer one kept connection per
// request in flight. One thread of its own drives them all (libcurl's multi interface).
class Session {
 public:
  // A session; libcurl and the thread start with its first request.
  static std::shared_ptr<Session> create();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  struct Driver;  // the client's own
  // Null when libcurl cannot be loaded.
  Driver* driver();

 private:
  Session() = default;
  std::once_flag started_;
  std::unique_ptr<Driver> driver_;
};

// The CA bundle curl and OpenSSL users choose through the environment: CURL_CA_BUNDLE, else
// SSL_CERT_FILE; empty when neither is set (or both are empty). For the programs' mains.
std::string ca_bundle_from_environment();

struct Response {
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order

  // The value of the last header named `name` (any letter case), empty when absent.
  std::string header(std::string_view name) const;
};

// Codes of the two transport failures: no connection could be made at all (which is worth
// one more try), and everything else that left us without a reply.
inline constexpr std::string_view connect_failed_code = "http::connect";
inline constexpr std::string_view post_failed_code = "http::post";

// The status code and its standard reason phrase, "503 Service Unavailable"; the code alone
// for a code that has none.
std::string status_text(long status);

// Sends the POST and reads the whole reply. Connections (and TLS sessions) are kept for the
// process and reused by later requests to the same host; `options` sets the time-outs and the
// CA bundle, and the reply's size limit. Fails only when no reply arrives: code http::connect
// when no connection could be made, http::post otherwise (a reply past the size limit too);
// the message is the transport error's text (for a time-out or the size limit, which limit ran
// out), never with the URL's path (which may hold a bot token) in any form. `handed_over`, when
// given, is called once the request is handed to libcurl, before its reply: with a session,
// the requests of several threads go out in the order of these calls.
Result<Response> post(const std::string& url, const Body& body = {}, const Options& options = {},
                      const std::function<void()>& handed_over = {});

}  // namespace tolvane::http
