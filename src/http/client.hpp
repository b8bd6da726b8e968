// The HTTP client every outside call uses: one POST per fresh libcurl handle, no connection
// reuse, no time-outs, no retries; TLS certificates verified for https addresses.
#pragma once

#include <string>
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

struct Response {
  long status = 0;
  std::string body;
};

// Sends the POST and reads the whole reply. Fails (code "http::post") only when no reply
// arrives; the message is the transport error's text, with the URL's credentials (such as
// a bot token in the path) never included.
Result<Response> post(const std::string& url, const Body& body = {});

}  // namespace tolvane::http
