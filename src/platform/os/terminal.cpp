/*
 * Turns terminal echo off and back on, and splits standard input into lines without blocking.
 * HiddenInput keeps the original termios as raw bytes and writes them back when it is destroyed.
 * InputLines polls with a zero timeout, reads only when data is waiting, and keeps any unfinished
 * line in pending_ between calls.
 */
#include "platform/os/terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "platform/os/fd.h"
#include "platform/os/system_call.h"

namespace korvalent::os {
namespace {

// One read's worth: a terminal hands over at most one line per read.
constexpr std::size_t kReadChunk = 4096;

Result<bool> input_waiting() {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  // A zero timeout makes poll answer at once instead of waiting.
  int ready = retry_eintr([&] { return ::poll(&in, 1, 0); });
  if (ready < 0) return os_error();
  return ready > 0;
}

}  // namespace

Result<HiddenInput> HiddenInput::start() {
  termios settings{};
  if (::tcgetattr(STDIN_FILENO, &settings) != 0) return os_error();
  HiddenInput hidden;
  hidden.saved_ = std::string(reinterpret_cast<const char*>(&settings), sizeof settings);
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
  // ECHONL still shows Enter's line feed and ICANON keeps line editing, so only the typed
  // characters vanish.
  settings.c_lflag |= ECHONL | ICANON;
  // TCSAFLUSH also throws away input typed before the change.
  if (retry_eintr([&] { return ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &settings); }) != 0) return os_error();
  // Set only after tcsetattr succeeds, so a failed start never writes settings back.
  hidden.restore_ = true;
  return hidden;
}

HiddenInput::HiddenInput(HiddenInput&& other) noexcept
    : restore_(std::exchange(other.restore_, false)), saved_(std::move(other.saved_)) {}

HiddenInput::~HiddenInput() {
  if (!restore_ || !saved_ || saved_->size() != sizeof(termios)) return;
  termios settings{};
  std::memcpy(&settings, saved_->data(), sizeof settings);
  (void)retry_eintr([&] { return ::tcsetattr(STDIN_FILENO, TCSANOW, &settings); });
}

Result<std::optional<InputLines::Line>> InputLines::next() {
  for (;;) {
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      std::string text = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      // A CRLF ending loses its carriage return too.
      if (!text.empty() && text.back() == '\r') text.pop_back();
      // A line counts as too long when its start was already dropped or its kept text is over the
      // limit.
      const bool too_long = std::exchange(dropping_, false) || text.size() > limit_;
      if (too_long) text.clear();
      return std::optional<Line>(Line{.text = std::move(text), .too_long = too_long});
    }
    // Only the head of a long line is kept, to tell it apart from the rest.
    if (pending_.size() > limit_) {
      // With limit 4 and "abcdef" buffered, the buffer is cleared and dropping_ set; the next line
      // feed answers an empty line marked too_long.
      pending_.clear();
      dropping_ = true;
    }
    if (ended_) return std::optional<Line>();
    auto waiting = input_waiting();
    if (!waiting) return fail(waiting.error());
    // No data is waiting, so the call answers nothing rather than blocking.
    if (!*waiting) return std::optional<Line>();
    auto read = read_once(STDIN_FILENO, kReadChunk);
    if (!read) return fail(read.error());
    // A last line without its line feed was never entered.
    if (read->empty()) ended_ = true;
    pending_ += *read;
  }
}

}  // namespace korvalent::os
