#pragma once
// `--pair [--no-browser]`: one pairing attempt from a terminal, with the
// app's address, state value, listener, deadline and texts. Where no browser
// can open here (no display, or --no-browser) the link is printed to open on
// any device; the attempt then ends with whichever comes first: the browser
// back through a forwarded port, or the address it ended on, pasted here
// (read without echo: it holds the pairing token). The gateway then starts as
// the app starts it, with its login item, and the status is printed.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "browser_pairing/listener.h"
#include "core/app.h"
#include "platform/os/terminal.h"
#include "terminal/terminal.h"

namespace korvalent::terminal {

// Where pasted lines come from.
struct PasteInput {
  // False where standard input is no terminal: only the browser can answer.
  bool available = false;
  // The line typed since the last call, if any.
  std::function<Result<std::optional<os::InputLines::Line>>()> next;
};

struct PairRequest {
  // False (--no-browser): print the link even where a browser could open.
  bool open_browser = true;
  // Set from outside (Ctrl-C) to end the wait with nothing stored.
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  browser_pairing::PairingLimits limits = {};
};

// The longest line taken for an address; a browser's address bar holds far
// less for this one.
inline constexpr std::size_t kPasteLimit = 2048;

// Exit status 0 once the gateway was started.
int pair_from_terminal(const core::AppHandle& app, const PairRequest& request, const PasteInput& input,
                       const Terminal& terminal);

// The same with the pastes read from standard input, its echo off meanwhile.
int pair_on_this_terminal(const core::AppHandle& app, const PairRequest& request);

}  // namespace korvalent::terminal
