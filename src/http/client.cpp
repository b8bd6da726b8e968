// POST requests over libcurl, the whole reply read into memory (up to the caller's limit).
//
// Easy handles are kept for the life of the process and reset between requests, which keeps
// their connections, TLS sessions and DNS entries: a run that sends to a thousand subscribers
// opens one connection to the Bot API. A handle serves one request at a time; concurrent
// requests (the server's) each take another one from the idle list.
//
// libcurl drags some thirty libraries (TLS, Kerberos, LDAP, ...) into a process; loading it on
// the first request keeps commands that never make one (notrading, most server start-ups)
// small and quick to start.
#include "http/client.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/text.hpp"

namespace tolvane::http {

namespace {

// The libcurl functions this client calls, resolved once from the shared library.
struct Curl {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_mime_init) mime_init;
  decltype(&::curl_mime_free) mime_free;
  decltype(&::curl_mime_addpart) mime_addpart;
  decltype(&::curl_mime_name) mime_name;
  decltype(&::curl_mime_data) mime_data;
  decltype(&::curl_mime_filename) mime_filename;
  decltype(&::curl_mime_type) mime_type;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_setopt) multi_setopt;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_cleanup) multi_cleanup;
};

// The loaded library, or the loader's error text.
const Curl* load_curl(std::string& error) {
  static Curl curl;
  static std::string load_error;
  static std::once_flag once;
  std::call_once(once, [] {
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      load_error = ::dlerror();
      return;
    }
    auto resolve = [&](auto& function, const char* name) {
      function =
          reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
      if (!function && load_error.empty()) load_error = std::string("libcurl lacks ") + name;
    };
    resolve(curl.global_init, "curl_global_init");
    resolve(curl.easy_init, "curl_easy_init");
    resolve(curl.easy_cleanup, "curl_easy_cleanup");
    resolve(curl.easy_reset, "curl_easy_reset");
    resolve(curl.easy_setopt, "curl_easy_setopt");
    resolve(curl.easy_perform, "curl_easy_perform");
    resolve(curl.easy_getinfo, "curl_easy_getinfo");
    resolve(curl.easy_strerror, "curl_easy_strerror");
    resolve(curl.mime_init, "curl_mime_init");
    resolve(curl.mime_free, "curl_mime_free");
    resolve(curl.mime_addpart, "curl_mime_addpart");
    resolve(curl.mime_name, "curl_mime_name");
    resolve(curl.mime_data, "curl_mime_data");
    resolve(curl.mime_filename, "curl_mime_filename");
    resolve(curl.mime_type, "curl_mime_type");
    resolve(curl.slist_append, "curl_slist_append");
    resolve(curl.slist_free_all, "curl_slist_free_all");
    resolve(curl.multi_init, "curl_multi_init");
    resolve(curl.multi_setopt, "curl_multi_setopt");
    resolve(curl.multi_add_handle, "curl_multi_add_handle");
    resolve(curl.multi_remove_handle, "curl_multi_remove_handle");
    resolve(curl.multi_perform, "curl_multi_perform");
    resolve(curl.multi_poll, "curl_multi_poll");
    resolve(curl.multi_wakeup, "curl_multi_wakeup");
    resolve(curl.multi_info_read, "curl_multi_info_read");
    resolve(curl.multi_cleanup, "curl_multi_cleanup");
    if (load_error.empty()) curl.global_init(CURL_GLOBAL_DEFAULT);
  });
  error = load_error;
  return load_error.empty() ? &curl : nullptr;
}

// Where the reply body goes, and how much of it may come.
struct Sink {
  std::string& body;
  std::size_t limit;  // 0: any size
  const Curl& curl;
  CURL* handle;
  bool started = false;  // the body's first bytes arrived (with a limit)
  bool over = false;     // the body passed the limit and was cut off there
};

// A body without an announced length (chunked, or ended by closing the connection) is only
// found too large while it arrives: it is cut off there, never held whole.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<Sink*>(user);
  const std::size_t n = size * count;
  if (sink.limit != 0 && !sink.started) {
    sink.started = true;
    // Room for the whole body at once, the limit at most: growing by doubling would copy it
    // and, for a moment, hold it twice. Pages it never reaches are never touched nor resident.
    curl_off_t announced = -1;
    sink.curl.easy_getinfo(sink.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    sink.body.reserve(announced >= 0 ? std::min(sink.limit, static_cast<std::size_t>(announced))
                                     : sink.limit);
  }
  if (sink.limit != 0 && n > sink.limit - sink.body.size()) {
    sink.over = true;
    return 0;  // anything but n ends the request with CURLE_WRITE_ERROR
  }
  sink.body.append(data, n);
  return n;
}

std::string encode(const Form& form) {
  std::string out;
  for (const auto& [key, value] : form) {
    if (!out.empty()) out += '&';
    out += core::form_encode(key);
    out += '=';
    out += core::form_encode(value);
  }
  return out;
}

// The request path may carry a secret (the bot token): keep it out of every error text.
std::string scrub(const std::string& message, const std::string& url) {
  auto scheme = url.find("://");
  auto path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (path == std::string::npos || path + 1 >= url.size()) return message;
  const core::Secret secret{std::string_view(url).substr(path), "/..."};
  return core::redact(message, {&secret, 1});
}

// Handles idle between requests; each keeps its connections and TLS sessions.
class Handles {
 public:
  // An idle handle, or a new one (null when libcurl cannot make one).
  CURL* take(const Curl& curl) {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        CURL* handle = idle_.back();
        idle_.pop_back();
        return handle;
      }
    }
    return curl.easy_init();
  }
  void give_back(CURL* handle) {
    std::lock_guard lock(mutex_);
    idle_.push_back(handle);
  }

 private:
  std::mutex mutex_;
  std::vector<CURL*> idle_;
};

Handles& handles() {
  static Handles* all = new Handles;  // lives until exit: handles may be in use then
  return *all;
}

// A handle taken for one request, reset to defaults (its caches stay) and given back after.
class Lease {
 public:
  explicit Lease(const Curl& curl) : curl_(curl), handle_(handles().take(curl)) {
    if (handle_) curl_.easy_reset(handle_);
  }
  ~Lease() {
    if (handle_) handles().give_back(handle_);
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  CURL* get() const { return handle_; }

 private:
  const Curl& curl_;
  CURL* handle_;
};

// libcurl asks at least once a second while a request runs; non-zero ends it.
int check_abandoned(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // A new status line starts the headers of the next reply (a redirect, "100 Continue").
  if (line.starts_with("HTTP/")) headers->clear();
  if (auto colon = line.find(':'); colon != std::string_view::npos) {
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    headers->emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

std::string describe(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{} ms", limit.count());
}

std::string describe_size(std::size_t bytes) {
  constexpr std::size_t mb = 1024 * 1024;
  if (bytes % mb == 0) return fmt::format("{} MB", bytes / mb);
  return fmt::format("{} bytes", bytes);
}

std::string size_limit_text(std::size_t limit) {
  return fmt::format("Size limit: the reply is larger than {}", describe_size(limit));
}

enum class Limit { Connect, Stalled, Total };

// libcurl reports all three limits as one error code. Its text names a stall reliably
// ("Operation too slow ..."), but not a connection that was not made in time: that reads
// "Connection timed out", "Connection timeout", "Failed to connect ..." or even "Operation
// timed out", depending on how far libcurl got. The whole request's limit, though, can only
// have run out once that much time has passed (libcurl rounds its own clock up to the next
// millisecond, hence the margin).
Limit limit_that_ran_out(std::string_view curl_text, std::chrono::microseconds elapsed,
                         const Timeouts& limits) {
  if (curl_text.starts_with("Operation too slow")) return Limit::Stalled;
  if (elapsed + std::chrono::milliseconds(10) < limits.total) return Limit::Connect;
  return Limit::Total;
}

std::string timeout_text(Limit limit, const Timeouts& limits) {
  switch (limit) {
    case Limit::Connect:
      return fmt::format("Connect time-out: no connection within {}", describe(limits.connect));
    case Limit::Stalled:
      return fmt::format("No-progress time-out: nothing sent or received for {}",
                         describe(limits.stalled));
    case Limit::Total:
      break;
  }
  return fmt::format("Request time-out: no complete reply within {}", describe(limits.total));
}

Diagnostic transport_error(const Curl& curl, CURLcode code, const char* detail,
                           std::chrono::microseconds elapsed, const std::string& url,
                           const Options& options, const Sink& sink) {
  const Timeouts& limits = options.limits;
  bool no_connection = code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST;
  std::string message;
  if (code == CURLE_FILESIZE_EXCEEDED || (code == CURLE_WRITE_ERROR && sink.over)) {
    message = size_limit_text(options.reply_limit);
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
    const Limit limit = limit_that_ran_out(detail ? detail : "", elapsed, limits);
    no_connection = limit == Limit::Connect;
    message = timeout_text(limit, limits);
  } else {
    message = detail && *detail ? std::string(detail) : std::string(curl.easy_strerror(code));
  }
  return Diagnostic::make(no_connection ? connect_failed_code : post_failed_code,
                          scrub(std::move(message), url));
}

}  // namespace

// The session's thread and multi handle. Callers hand it a prepared easy handle and wait for
// its result; the thread adds it, drives every transfer and hands the result back.
struct Session::Driver {
  explicit Driver(const Curl& library) : curl(library), multi(library.multi_init()) {
    // Streams of one HTTP/2 connection rather than a connection each (libcurl's default,
    // made explicit); HTTP/1.1 peers get a kept connection per transfer in flight.
    curl.multi_setopt(multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    thread = std::thread([this] { run(); });
  }
  ~Driver() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    curl.multi_wakeup(multi);
    thread.join();
    curl.multi_cleanup(multi);
  }

  CURLcode perform(CURL* handle, const std::function<void()>& handed_over) {
    {
      std::lock_guard lock(mutex);
      queued.push_back(handle);
    }
    curl.multi_wakeup(multi);
    if (handed_over) handed_over();
    std::unique_lock lock(mutex);
    ended.wait(lock, [&] { return results.count(handle) > 0; });
    const CURLcode code = results[handle];
    results.erase(handle);
    return code;
  }

  void run() {
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (stopping) return;
        for (CURL* handle : queued) curl.multi_add_handle(multi, handle);
        queued.clear();
      }
      int running = 0;
      curl.multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* message = curl.multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* handle = message->easy_handle;
        const CURLcode code = message->data.result;
        curl.multi_remove_handle(multi, handle);
        std::lock_guard lock(mutex);
        results[handle] = code;
        ended.notify_all();
      }
      // Woken early by a new request; the limit bounds how late a time-out is noticed.
      curl.multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }

  const Curl& curl;
  CURLM* multi;
  std::mutex mutex;
  std::condition_variable ended;
  std::vector<CURL*> queued;
  std::map<CURL*, CURLcode> results;
  bool stopping = false;
  std::thread thread;
};

std::shared_ptr<Session> Session::create() {
  return std::shared_ptr<Session>(new Session);
}

Session::Driver* Session::driver() {
  std::call_once(started_, [this] {
    std::string error;
    if (const Curl* lib = load_curl(error)) driver_ = std::make_unique<Driver>(*lib);
  });
  return driver_.get();
}

Session::~Session() = default;

std::string ca_bundle_from_environment() {
  for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return {};
}

std::string status_text(long status) {
  // RFC 9110's phrases, and 429 of RFC 6585: what an exchange's server or a proxy before it
  // answers. Taken from here rather than the reply, which may carry none (HTTP/2) or any text.
  static constexpr std::pair<long, std::string_view> phrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Content"},
      {426, "Upgrade Required"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
  };
  for (const auto& [code, phrase] : phrases) {
    if (code == status) return fmt::format("{} {}", status, phrase);
  }
  return std::to_string(status);
}

std::string Response::header(std::string_view name) const {
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
    if (core::iequals(it->first, name)) return it->second;
  }
  return {};
}

Result<Response> post(const std::string& url, const Body& body, const Options& options,
                      const std::function<void()>& handed_over) {
  const Timeouts& limits = options.limits;
  std::string load_error;
  const Curl* lib = load_curl(load_error);
  if (!lib) return Diagnostic::make(post_failed_code, load_error);
  const Curl& c = *lib;
  Lease lease(c);
  CURL* h = lease.get();
  if (!h) return Diagnostic::make(post_failed_code, "failed to create an HTTP client");
  std::unique_ptr<curl_mime, decltype(c.mime_free)> mime(nullptr, c.mime_free);
  std::unique_ptr<curl_slist, decltype(c.slist_free_all)> headers(nullptr, c.slist_free_all);

  char detail[CURL_ERROR_SIZE] = "";
  Response response;
  c.easy_setopt(h, CURLOPT_URL, url.c_str());
  c.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  Sink sink{response.body, options.reply_limit, c, h};
  c.easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  c.easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  // An announced length past the limit ends the request before the body is read.
  if (options.reply_limit != 0)
    c.easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.reply_limit));
  c.easy_setopt(h, CURLOPT_HEADERFUNCTION, collect_header);
  c.easy_setopt(h, CURLOPT_HEADERDATA, &response.headers);
  c.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  c.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  c.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stalled.count()));
  c.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  if (!options.ca_bundle.empty()) c.easy_setopt(h, CURLOPT_CAINFO, options.ca_bundle.c_str());
  if (limits.abandon) {
    c.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, check_abandoned);
    c.easy_setopt(h, CURLOPT_XFERINFODATA, limits.abandon);
    c.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }

  std::string encoded;
  if (const auto* form = std::get_if<Form>(&body)) {
    encoded = encode(*form);
    headers.reset(c.slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"));
    c.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    c.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(encoded.size()));
    c.easy_setopt(h, CURLOPT_POSTFIELDS, encoded.c_str());
  } else if (const auto* parts = std::get_if<Multipart>(&body)) {
    mime.reset(c.mime_init(h));
    for (const Part& part : *parts) {
      curl_mimepart* p = c.mime_addpart(mime.get());
      c.mime_name(p, part.name.c_str());
      c.mime_data(p, part.value.data(), part.value.size());
      if (!part.file_name.empty()) c.mime_filename(p, part.file_name.c_str());
      if (!part.content_type.empty()) c.mime_type(p, part.content_type.c_str());
    }
    c.easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    // curl would otherwise wait a second for a "100 Continue" on larger bodies.
    headers.reset(c.slist_append(nullptr, "Expect:"));
    c.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  } else {
    // No body, so no content type either (curl would claim a form).
    headers.reset(c.slist_append(nullptr, "Content-Type:"));
    c.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    c.easy_setopt(h, CURLOPT_POSTFIELDSIZE, 0L);
    c.easy_setopt(h, CURLOPT_POSTFIELDS, "");
  }

  const auto started = std::chrono::steady_clock::now();
  Session::Driver* driver = options.session ? options.session->driver() : nullptr;
  // Requests that start while the session's first connection is still being made wait to
  // learn whether it speaks HTTP/2 rather than each opening one of their own: across a long
  // round trip every request in flight would otherwise come on its own connection. Only TLS
  // offers HTTP/2 (by ALPN); a cleartext peer gets HTTP/1.1, nothing to wait for.
  if (driver && core::iequals(std::string_view(url).substr(0, 6), "https:"))
    c.easy_setopt(h, CURLOPT_PIPEWAIT, 1L);
  CURLcode rc = CURLE_OK;
  if (driver) {
    rc = driver->perform(h, handed_over);
  } else {
    if (handed_over) handed_over();
    rc = c.easy_perform(h);
  }
  // The handle goes back to the idle list: nothing of this request may stay attached to it.
  c.easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  c.easy_setopt(h, CURLOPT_MIMEPOST, nullptr);
  c.easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  if (limits.abandon) c.easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
  if (rc != CURLE_OK) {
    // Measured here, from before libcurl's own start: never short of what libcurl counted.
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    return transport_error(c, rc, detail, elapsed, url, options, sink);
  }
  c.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace tolvane::http
