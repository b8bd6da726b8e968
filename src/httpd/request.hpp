// The steps of one webhook request that both protocols take, so that the HTTP/1.1 and HTTP/2
// loops only frame: the head's verdict (handler.hpp), then one of these, then log_reply as
// the reply goes out.
#pragma once

#include <string>

#include "httpd/connection.hpp"

namespace tolvane::httpd {

// The health check, on the blocking pool (it asks the file system and the database).
asio::awaitable<Reply> answer_health(Services& services);

// A whole body: decoded (400 when it is no update), answered at once when the memory knows it
// as a repeat, else handed to the writer and answered right after the commit that decides it
// (sends come later, from the outbox). Once `cancel` is set the update is dropped if its batch
// has not begun.
asio::awaitable<Reply> answer_body(Services& services, std::string body,
                                   UpdateWriter::Cancel cancel);

// Logs a reply that is not a plain success, one line each.
void log_reply(Services& services, const Reply& reply);

}  // namespace tolvane::httpd
