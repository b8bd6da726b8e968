// The server's asynchronous run time: I/O worker threads, and a pool of blocking threads for
// SQLite, the Bot API and name resolution. Asio stays out of this header so that nothing
// but the server pulls it in.
#pragma once

#include <memory>

namespace tolvane::httpd {

class Runtime {
 public:
  // One I/O worker per processor by default. Throws std::exception when the system refuses
  // (no event descriptor, no threads).
  explicit Runtime(unsigned io_threads = default_io_threads(), unsigned blocking_threads = 16);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  static unsigned default_io_threads();
  unsigned io_threads() const;

  struct Impl;  // the Asio objects, for the httpd sources
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolvane::httpd
