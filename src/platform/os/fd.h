#pragma once
// File descriptors: the one owner that closes them, and whole writes and
// bounded reads on them. Error texts are the operating system's own.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.h"

namespace korvalent::os {

// Owns a descriptor and closes it when it goes; -1 holds none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Hands the descriptor over without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held, if any, and takes `fd` in its place.
  void reset(int fd = -1);
  // Closes it now with the close's own error, which a writer must not miss.
  [[nodiscard]] Status close();

 private:
  int fd_ = -1;
};

// Marks the descriptor to close when this process starts another program: a
// descriptor a process was handed is inherited by what it starts otherwise.
[[nodiscard]] Status set_close_on_exec(int fd);

// Writes all of `bytes`, through short writes and interruptions. A socket
// whose peer has gone fails with EPIPE and never raises SIGPIPE.
[[nodiscard]] Status write_all(int fd, std::string_view bytes);

// One read of at most `limit` bytes: only what that read returns, "" at the
// end of the stream.
[[nodiscard]] Result<std::string> read_once(int fd, std::size_t limit);

[[nodiscard]] Status set_blocking(const UniqueFd& fd, bool blocking);

// Waits up to `window` for the first byte (or the end) on fd; when it stays
// silent, the error a read past its deadline gives.
[[nodiscard]] Status await_first_byte(const UniqueFd& fd, std::chrono::milliseconds window);

// Whether standard input is a terminal someone can answer on.
bool stdin_is_terminal();

// Whether standard output is a terminal, where a line can be redrawn in place.
bool stdout_is_terminal();

}  // namespace korvalent::os
