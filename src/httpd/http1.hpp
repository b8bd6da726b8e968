// HTTP/1.1 on one accepted connection. Internal to the httpd sources.
#pragma once

#include <memory>

#include "httpd/connection.hpp"

namespace tolvane::httpd {

// Serves HTTP/1.1 requests until the peer closes, a protocol error occurs or a time-out
// passes. `buffer` holds bytes already read.
asio::awaitable<void> serve_http1(std::shared_ptr<Connection> connection,
                                  beast::flat_buffer buffer);

}  // namespace tolvane::httpd
