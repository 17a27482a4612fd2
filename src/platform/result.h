#pragma once
// Value-or-error: every operation answers a value or a one-line error text meant
// for the user. Exceptions never cross a module boundary.
#include <exception>
#include <string>
#include <tl/expected.hpp>

namespace korvalent {

template <class T>
using Result = tl::expected<T, std::string>;
using Status = Result<void>;

inline tl::unexpected<std::string> fail(std::string text) {
  return tl::unexpected<std::string>(std::move(text));
}

// Inside a catch block, where an exception reaches a module's edge: the
// exception's text, for the error it becomes.
inline std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace korvalent
