// The run time's construction; its threads run in serve().
#include "httpd/runtime.hpp"

#include <thread>

#include "httpd/io.hpp"

namespace tolvane::httpd {

// A count of zero becomes one, so both the I/O context and the blocking pool have at least one
// thread.
Runtime::Runtime(unsigned io_threads, unsigned blocking_threads)
    : impl_(std::make_unique<Impl>(io_threads == 0 ? 1 : io_threads,
                                   blocking_threads == 0 ? 1 : blocking_threads)) {}

Runtime::~Runtime() = default;

unsigned Runtime::default_io_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency returns 0 when the count is unknown; one worker is used then.
  return n == 0 ? 1 : n;
}

unsigned Runtime::io_threads() const {
  return impl_->io_threads;
}

}  // namespace tolvane::httpd
