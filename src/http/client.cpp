// POST requests over libcurl: a fresh easy handle per call, the whole reply read into memory.
#include "http/client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tolvane::http {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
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

Diagnostic transport_error(CURLcode code, const char* detail, const std::string& url) {
  std::string message = detail && *detail ? detail : curl_easy_strerror(code);
  return Diagnostic::make("http::post", scrub(std::move(message), url));
}

}  // namespace

Result<Response> post(const std::string& url, const Body& body) {
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Diagnostic::make("http::post", "failed to create an HTTP client");
  std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(nullptr, curl_mime_free);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);

  char detail[CURL_ERROR_SIZE] = "";
  Response response;
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);

  std::string encoded;
  if (const auto* form = std::get_if<Form>(&body)) {
    encoded = encode(*form);
    headers.reset(curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(encoded.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, encoded.c_str());
  } else if (const auto* parts = std::get_if<Multipart>(&body)) {
    mime.reset(curl_mime_init(h));
    for (const Part& part : *parts) {
      curl_mimepart* p = curl_mime_addpart(mime.get());
      curl_mime_name(p, part.name.c_str());
      curl_mime_data(p, part.value.data(), part.value.size());
      if (!part.file_name.empty()) curl_mime_filename(p, part.file_name.c_str());
      if (!part.content_type.empty()) curl_mime_type(p, part.content_type.c_str());
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    // curl would otherwise wait a second for a "100 Continue" on larger bodies.
    headers.reset(curl_slist_append(nullptr, "Expect:"));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  } else {
    // No body, so no content type either (curl would claim a form).
    headers.reset(curl_slist_append(nullptr, "Content-Type:"));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, 0L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
  }

  if (CURLcode rc = curl_easy_perform(h); rc != CURLE_OK) return transport_error(rc, detail, url);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace tolvane::http
