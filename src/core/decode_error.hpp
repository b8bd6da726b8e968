// The one exception our own code throws, and the one place it is caught.
//
// Decoders descend recursively through JSON values, settings trees and result rows; a failure
// deep inside is thrown as a DecodeError so that every field access need not be checked by
// hand, and run_decoder turns it into a Diagnostic at the decoder's edge. Between our modules
// failures travel as Result; exceptions of third-party code (CLI11, Asio, the standard
// library) are caught where that code is called and become diagnostics there.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/result.hpp"

namespace tolvane::core {

// Thrown only inside decoder callbacks run by run_decoder; the text is the whole message.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace detail {
template <class T>
struct Lifted {
  using type = Result<T>;
};
template <class T>
struct Lifted<Result<T>> {
  using type = Result<T>;
};
}  // namespace detail

// Runs `decoder()` and returns what it returns as a Result (a Result it returns is passed on
// unchanged). A DecodeError thrown inside becomes `on_error(text)`, a Diagnostic.
template <class F, class OnError>
auto run_decoder(F&& decoder, OnError&& on_error) ->
    typename detail::Lifted<std::invoke_result_t<F&>>::type {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      decoder();
      return {};
    } else {
      return decoder();
    }
  } catch (const DecodeError& error) {
    return std::forward<OnError>(on_error)(std::string_view(error.what()));
  }
}

}  // namespace tolvane::core
