#pragma once
// The terminal a command-line mode answers on: input read without echo (a
// pasted line that holds a secret never shows), and lines taken as they come
// without blocking, so a wait can watch the terminal and a socket in turn.
#include <cstddef>
#include <optional>
#include <string>

#include "platform/result.h"

namespace korvalent::os {

// Standard input's echo is off while this lives; the line is still edited by
// the terminal and ended by Enter, which still moves to the next line. The
// settings it found come back when it goes, also after an interrupt.
class HiddenInput {
 public:
  // Turns echo off on standard input, which must be a terminal.
  [[nodiscard]] static Result<HiddenInput> start();
  HiddenInput(HiddenInput&& other) noexcept;
  HiddenInput& operator=(HiddenInput&&) = delete;
  HiddenInput(const HiddenInput&) = delete;
  HiddenInput& operator=(const HiddenInput&) = delete;
  ~HiddenInput();

 private:
  HiddenInput() = default;
  bool restore_ = false;
  std::optional<std::string> saved_;  // the termios the terminal had, as bytes
};

// Lines typed on standard input, taken without waiting: each call answers the
// line that is complete now, if any. A line longer than the limit is answered
// as `too_long` once, its whole length read and dropped.
class InputLines {
 public:
  explicit InputLines(std::size_t limit) : limit_(limit) {}
  struct Line {
    std::string text;  // without its line feed
    bool too_long = false;
  };
  // Nothing when no whole line waits; an error when standard input failed.
  // At the end of input nothing comes any more.
  [[nodiscard]] Result<std::optional<Line>> next();

 private:
  std::size_t limit_;
  std::string pending_;
  bool dropping_ = false;
  bool ended_ = false;
};

}  // namespace korvalent::os
