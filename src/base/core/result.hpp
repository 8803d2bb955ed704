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

template <typename T>
using Result = tl::expected<T, Error>;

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
