// Result<T>: the value of a fallible operation or the Diagnostic that explains its failure.
#pragma once

#include <optional>
#include <utility>
#include <variant>

#include "core/diagnostic.hpp"

namespace tolvane::core {

// Exactly one of the two is held: alternative 0 is the value, alternative 1 the Diagnostic.
template <class T>
class [[nodiscard]] Result {
 public:
  // The alternative is picked by index, not deduced from the argument's type.
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Diagnostic error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Reading value() of a failed Result, or error() of a successful one, throws
  // std::bad_variant_access through std::get; check ok() first.
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  // The rvalue overloads move the value out; TRY's `*std::move(...)` takes this path.
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  Diagnostic& error() & { return std::get<1>(state_); }
  const Diagnostic& error() const& { return std::get<1>(state_); }
  Diagnostic&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Diagnostic> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  // Default construction is success: no Diagnostic is held.
  Result() = default;
  Result(Diagnostic error) : error_(std::move(error)) {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  // Does nothing, so TRY's final expression also compiles for a Result<void>.
  void operator*() const {}

  // Only valid when ok() is false; the optional is dereferenced without a check.
  Diagnostic& error() & { return *error_; }
  const Diagnostic& error() const& { return *error_; }
  Diagnostic&& error() && { return std::move(*error_); }

 private:
  std::optional<Diagnostic> error_;
};

}  // namespace tolvane::core

namespace tolvane {
using core::Result;
}  // namespace tolvane

// Evaluates a Result; returns its Diagnostic from the enclosing function on failure,
// otherwise yields the value.
#define TRY(expr)                                              \
  __extension__({                                              \
    auto&& tolvane_try_ = (expr);                              \
    if (!tolvane_try_) return std::move(tolvane_try_).error(); \
    *std::move(tolvane_try_);                                  \
  })
