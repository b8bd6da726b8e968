// POST requests over libcurl: a fresh easy handle per call, the whole reply read into memory.
//
// libcurl drags some thirty libraries (TLS, Kerberos, LDAP, ...) into a process; loading it on
// the first request keeps commands that never make one (notrading, most server start-ups)
// small and quick to start.
#include "http/client.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <memory>
#include <mutex>

namespace tolvane::http {

namespace {

// The libcurl functions this client calls, resolved once from the shared library.
struct Curl {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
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
    if (load_error.empty()) curl.global_init(CURL_GLOBAL_DEFAULT);
  });
  error = load_error;
  return load_error.empty() ? &curl : nullptr;
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// application/x-www-form-urlencoded: unreserved bytes kept, blank as "+", the rest %XX.
void form_encode(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
}

std::string encode(const Form& form) {
  std::string out;
  for (const auto& [key, value] : form) {
    if (!out.empty()) out += '&';
    form_encode(out, key);
    out += '=';
    form_encode(out, value);
  }
  return out;
}

// The request path may carry a secret (the bot token): keep it out of every error text.
std::string scrub(std::string message, const std::string& url) {
  auto scheme = url.find("://");
  auto path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (path == std::string::npos || path + 1 >= url.size()) return message;
  std::string secret = url.substr(path);
  for (auto at = message.find(secret); at != std::string::npos; at = message.find(secret, at))
    message.replace(at, secret.size(), "/...");
  return message;
}

Diagnostic transport_error(const Curl& curl, CURLcode code, const char* detail,
                           const std::string& url) {
  std::string message = detail && *detail ? detail : curl.easy_strerror(code);
  return Diagnostic::make("http::post", scrub(std::move(message), url));
}

}  // namespace

Result<Response> post(const std::string& url, const Body& body) {
  std::string load_error;
  const Curl* lib = load_curl(load_error);
  if (!lib) return Diagnostic::make("http::post", load_error);
  const Curl& c = *lib;
  std::unique_ptr<CURL, decltype(c.easy_cleanup)> curl(c.easy_init(), c.easy_cleanup);
  if (!curl) return Diagnostic::make("http::post", "failed to create an HTTP client");
  std::unique_ptr<curl_mime, decltype(c.mime_free)> mime(nullptr, c.mime_free);
  std::unique_ptr<curl_slist, decltype(c.slist_free_all)> headers(nullptr, c.slist_free_all);

  char detail[CURL_ERROR_SIZE] = "";
  Response response;
  CURL* h = curl.get();
  c.easy_setopt(h, CURLOPT_URL, url.c_str());
  c.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  c.easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  c.easy_setopt(h, CURLOPT_WRITEDATA, &response.body);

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

  if (CURLcode rc = c.easy_perform(h); rc != CURLE_OK) return transport_error(c, rc, detail, url);
  c.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace tolvane::http
