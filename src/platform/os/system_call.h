#pragma once
// What every wrapper of a system call needs: a call retried when a signal
// interrupted it, and the operating system's own words for an error.
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/result.h"

namespace korvalent::os {

// Calls `call` again for as long as it fails with EINTR (a signal came before
// it did anything) and answers its last result. Never for close(): on Linux
// an interrupted close has released the descriptor already, and a second one
// could close a descriptor another thread has just been given.
template <class Call>
auto retry_eintr(Call call) {
  decltype(call()) result;
  do result = call();
  while (result == -1 && errno == EINTR);
  return result;
}

// "No such file or directory": the text of an error number.
inline std::string errno_text(int err) { return std::strerror(err); }

// The failure errno describes right now.
inline tl::unexpected<std::string> os_error() { return fail(errno_text(errno)); }

}  // namespace korvalent::os
