// The webhook server: accepts connections on the listener and serves HTTP/1.1 and cleartext
// HTTP/2 on each, one task per connection.
#pragma once

#include <memory>

#include "httpd/handler.hpp"
#include "httpd/listener/listener.hpp"
#include "httpd/runtime.hpp"

namespace tolvane::httpd {

// Runs the accept loop and the connections on the run time's I/O threads (the calling thread
// among them) until the process ends. Updates are handled on the blocking pool; failures of
// handle_update go to the state's error stream. Accept failures are retried, never reported.
[[noreturn]] void serve(Runtime& runtime, listener::Listener listener,
                        std::shared_ptr<const AppState> state);

}  // namespace tolvane::httpd
