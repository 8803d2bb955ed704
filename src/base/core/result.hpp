// Errors as values: every fallible operation returns Result<T>; the command
// handler turns an Error into one "[error]" line and an exit status.
#pragma once

#include <string>
#include <utility>

#include <fmt/format.h>
#include <tl/expected.hpp>

namespace tidewire {

/// An error carrying the message text the user will read.
struct Error {
  std::string message;
};

/// A value or the error that stopped it. Dropping one unread is a compile
/// warning: an ignored Result is an ignored failure.
template <typename T>
class [[nodiscard]] Result : public tl::expected<T, Error> {
 public:
  using Base = tl::expected<T, Error>;
  using Base::Base;
  // What the monadic operations of tl::expected hand back converts implicitly.
  Result(Base base) : Base(std::move(base)) {}
};

/// Result of an operation that produces nothing but may fail.
using Status = Result<void>;

/// Builds the unexpected value for a Result: `return fail("bad depth {}", d);`
template <typename... Args>
tl::unexpected<Error> fail(fmt::format_string<Args...> format, Args&&... args) {
  return tl::unexpected<Error>(Error{fmt::format(format, std::forward<Args>(args)...)});
}

inline tl::unexpected<Error> fail(Error error) {
  return tl::unexpected<Error>(std::move(error));
}

}  // namespace tidewire
