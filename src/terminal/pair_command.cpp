#include "terminal/pair_command.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "browser_pairing/pair_view.h"
#include "core/machine_name.h"
#include "platform/os/environment.h"
#include "platform/os/fd.h"
#include "platform/os/links.h"
#include "platform/os/process.h"
#include "terminal/change_lock.h"
#include "terminal/say.h"
#include "terminal/status_command.h"

namespace korvalent::terminal {
namespace {

using browser_pairing::PairPhase;

constexpr const char* kNoPasting =
    "Pasted addresses can't be read here (standard input is no terminal): only the browser coming back through the "
    "forwarded port can finish this.";


// Where a browser could open on this computer's own screen.
bool display_here() { return os::env("DISPLAY") || os::env("WAYLAND_DISPLAY"); }

std::string how_long(std::chrono::milliseconds wait) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
  if (seconds % 60 == 0) return std::to_string(seconds / 60) + (seconds == 60 ? " minute" : " minutes");
  return std::to_string(seconds) + " seconds";
}

// The link and the two ways back, for a browser on another device.
void show_link(const std::string& address, uint16_t port, const PairRequest& request, const PasteInput& input,
               const Terminal& terminal) {
  const std::string p = std::to_string(port);
  say(terminal.out, "Open this link on any device and approve there:");
  say(terminal.out, "  " + address);
  say(terminal.out, "Then either let the browser come back here through a forwarded port (run this on that device");
  say(terminal.out, "before you approve):");
  // The login name from the user database: an SSH session may carry no USER.
  say(terminal.out, "  ssh -L " + p + ":127.0.0.1:" + p + " " + os::current_user_name() + "@" + core::host_name());
  if (input.available)
    say(terminal.out,
        "or paste here the address the browser ended on and press Enter (that page won't load on the other "
        "device; that is expected). What you paste is not shown.");
  say(terminal.out, "Whichever comes first counts. This link works for " + how_long(request.limits.wait) +
                        "; Ctrl-C stops.");
}

// The outcome of an attempt that ended without a gateway, in one line of
// the app's page's words.
void say_outcome(PairPhase phase, const std::string& detail, const Terminal& terminal) {
  const auto view = browser_pairing::resolve_pair_view(phase, detail, std::nullopt);
  // The stopped view's title invites to start again, which says nothing here.
  say(terminal.err, phase == PairPhase::Cancelled ? view.detail : view.title + ": " + view.detail);
}

}  // namespace

int pair_from_terminal(const core::AppHandle& app, const PairRequest& request, const PasteInput& input,
                       const Terminal& terminal) {
  auto lock = hold_for_change(app);
  if (!lock) {
    say(terminal.err, lock.error());
    return 1;
  }
  if (!input.available) say(terminal.out, kNoPasting);

  PairPhase last = PairPhase::Idle;
  std::string last_detail;
  bool browser_opened = false;
  bool input_failed = false;
  browser_pairing::PairingFace face{
      .show_address =
          [&](const std::string& address, uint16_t port) -> Status {
        if (request.open_browser && display_here()) {
          if (auto opened = os::open_external(address); opened) {
            browser_opened = true;
            return {};
          } else {
            say(terminal.err, "Your browser didn't open (" + opened.error() + ").");
          }
        }
        show_link(address, port, request, input, terminal);
        return {};
      },
      .pasted_line = [&]() -> std::optional<std::string> {
        if (!input.available || input_failed) return std::nullopt;
        auto line = input.next();
        if (!line) {
          input_failed = true;
          say(terminal.err, "Stopped reading pasted addresses: " + line.error());
          return std::nullopt;
        }
        if (!*line) return std::nullopt;
        if ((*line)->too_long) {
          say(terminal.err, "Refused: That line is too long to be the address the browser ended on.");
          return std::nullopt;
        }
        return (*line)->text;
      },
      .on_refused_paste = [&](const std::string& why) { say(terminal.err, "Refused: " + why); },
      .on_phase =
          [&](PairPhase phase, const std::string& detail) {
            last = phase;
            last_detail = detail;
            if ((phase == PairPhase::Waiting && browser_opened) || phase == PairPhase::Starting) {
              const auto view = browser_pairing::resolve_pair_view(phase, detail, std::nullopt);
              say(terminal.out, view.title);
              say(terminal.out, view.detail);
            }
          },
  };
  // The app's pairing state is not registered here: this attempt is the
  // only one, and the lock keeps it so.
  browser_pairing::run_browser_pairing(app, request.stop, 0, request.limits, std::move(face));
  if (last != PairPhase::Paired) {
    say_outcome(last, last_detail, terminal);
    return 1;
  }
  print_status_lines(app, terminal);
  return 0;
}

int pair_on_this_terminal(const core::AppHandle& app, const PairRequest& request) {
  os::InputLines lines(kPasteLimit);
  PasteInput input;
  std::optional<os::HiddenInput> hidden;
  // Only with echo off: a pasted address holds the pairing token.
  if (os::stdin_is_terminal()) {
    if (auto started = os::HiddenInput::start()) {
      hidden.emplace(std::move(*started));
      input = {.available = true, .next = [&lines] { return lines.next(); }};
    }
  }
  return pair_from_terminal(app, request, input, {});
}

}  // namespace korvalent::terminal
