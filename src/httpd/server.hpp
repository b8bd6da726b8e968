// The webhook server: accepts connections on the listener and serves HTTP/1.1 and cleartext
// HTTP/2 on each, one task per connection.
#pragma once

#include <functional>
#include <memory>

#include "http/client.hpp"
#include "httpd/handler.hpp"
#include "httpd/listener/listener.hpp"
#include "httpd/runtime.hpp"

namespace tolvane::httpd {

// The Bot API limits of the outbox's sends (tests pass short ones).
struct OutboxLimits {
  http::Options requests{};  // time-outs and the CA bundle
};

// Runs the accept loop and the connections on the run time's I/O threads (the calling thread
// among them) until SIGTERM or SIGINT, and the outbox's sender beside them. Then it stops
// accepting (a UNIX socket file it bound is removed), lets requests in flight finish for up
// to 10 seconds (the send in flight too; the rest of the outbox waits for the next start),
// joins every thread and returns. `ready` runs once those signals stop the server rather than
// end the process. Updates are handled by the writer thread; failures go to the state's
// reporter. Accept failures are retried, never reported.
void serve(Runtime& runtime, listener::Listener listener, std::shared_ptr<const AppState> state,
           const std::function<void()>& ready = {}, OutboxLimits outbox = {});

}  // namespace tolvane::httpd
