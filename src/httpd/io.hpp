// The Asio side of the run time and the listener, shared by the httpd sources only (never
// included from a header, so the cli never compiles or links Asio).
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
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
  Impl(unsigned io, unsigned blocking) : io_threads(io), context(static_cast<int>(io)), blocking_pool(blocking) {}
  unsigned io_threads;
  asio::io_context context;
  asio::thread_pool blocking_pool;
};

// Runs `work` on the blocking pool and resumes the caller on its own executor with the
// result, so SQLite and libcurl never hold up an I/O thread.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(BlockingExecutor pool, F work) {
  using R = std::invoke_result_t<F&>;
  co_return co_await asio::co_spawn(
      pool, [work = std::move(work)]() mutable -> asio::awaitable<R> { co_return work(); },
      asio::use_awaitable);
}

}  // namespace tolvane::httpd

namespace tolvane::httpd::listener {

struct Listener::Impl {
  Kind kind;
  Acceptor acceptor;
};

}  // namespace tolvane::httpd::listener
