// The Asio side of the run time and the listener, shared by the httpd sources only (included
// by their internal headers, never by one the mains see, so the cli never compiles or links
// Asio).
#pragma once

// g++ 12 takes Asio's sized operator delete of coroutine frames for a mismatch once it inlines
// them (-O1 and up with sanitizers): a false alarm.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <sys/types.h>

#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "httpd/listener/listener.hpp"
#include "httpd/runtime.hpp"

namespace tolvane::httpd {

namespace asio = boost::asio;

using Strand = asio::strand<asio::io_context::executor_type>;
using Acceptor = asio::basic_socket_acceptor<asio::generic::stream_protocol>;
using Socket = asio::basic_stream_socket<asio::generic::stream_protocol, Strand>;
using BlockingExecutor = asio::thread_pool::executor_type;

struct Runtime::Impl {
  Impl(unsigned io, unsigned blocking)
      : io_threads(io), context(static_cast<int>(io)), blocking_pool(blocking) {}
  unsigned io_threads;
  asio::io_context context;
  asio::thread_pool blocking_pool;
};

// Runs `work` on the blocking pool and resumes the caller on its own executor with the
// result (or the exception `work` threw), so SQLite and libcurl never hold up an I/O thread.
//
// g++ 12 destroys a temporary argument of an ordinary function called inside a co_await
// expression twice: pass `work` (and any argument that owns something, like a strand) as a
// named local moved in, never as a temporary.
template <class F>
auto run_blocking(BlockingExecutor pool, F work) {
  using R = std::invoke_result_t<F&>;
  return asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, R)>(
      [pool](auto handler, F job) {
        asio::post(pool, [handler = std::move(handler), job = std::move(job)]() mutable {
          std::exception_ptr error;
          R result{};
          try {
            result = job();
          } catch (...) {
            error = std::current_exception();
          }
          const auto resume_on = asio::get_associated_executor(handler);
          asio::dispatch(resume_on, [handler = std::move(handler), error,
                                     result = std::move(result)]() mutable {
            std::move(handler)(error, std::move(result));
          });
        });
      },
      asio::use_awaitable, std::move(work));
}

}  // namespace tolvane::httpd

namespace tolvane::httpd::listener {

struct Listener::Impl {
  // The UNIX socket file bound by the listener itself, as found right after binding.
  struct BoundFile {
    std::string path;
    dev_t device;
    ino_t inode;
  };
  Kind kind;
  Acceptor acceptor;
  std::optional<BoundFile> bound;
};

}  // namespace tolvane::httpd::listener
