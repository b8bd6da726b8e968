// Cleartext HTTP/2 (prior knowledge) on one accepted connection. Internal to the httpd sources.
#pragma once

#include <memory>

#include "httpd/connection.hpp"

namespace tolvane::httpd {

// Starts an HTTP/2 session; `buffer` begins with the connection preface. Returns at once: the
// session holds the connection from then on and closes it at its end.
void serve_http2(std::shared_ptr<Connection> connection, beast::flat_buffer buffer);

}  // namespace tolvane::httpd
