#include "browser_pairing/pair_flow.h"

#include <optional>

#include "agent_computer_status/status.h"
#include "browser_pairing/listener.h"
#include "browser_pairing/pair_view.h"
#include "core/directories.h"
#include "gateway/state_files.h"
#include "menubar/tray_state.h"
#include "platform/os/thread.h"

namespace korvalent::browser_pairing {
namespace {

// Runs fn under the pairing lock. Nothing when the lock is broken, or when
// the state was never registered, which leaves as little to act on.
template <class Fn>
auto with_pairing(const core::AppHandle& app, Fn&& fn) {
  auto state = app->pairing.get();
  using Out = decltype(state->inner.with(std::forward<Fn>(fn)));
  if (!state) return Out();
  return state->inner.with(std::forward<Fn>(fn));
}

MenuBarPresence menu_bar_presence(const core::AppHandle& app) {
#ifdef __APPLE__
  // The menu bar is always there.
  return MenuBarPresence::Shown;
#else
  return app->shell.has_menu_bar_host() ? MenuBarPresence::Shown : MenuBarPresence::NoPanel;
#endif
}

}  // namespace

bool paired_before(const core::AppHandle& app) {
  auto dir = core::gateway_state_dir(app);
  return dir && gateway::gateway_ever_paired(*dir);
}

void set_pair_phase(const core::AppHandle& app, uint64_t attempt, PairPhase phase, const std::string& detail) {
  // A report from an attempt that is no longer current is dropped.
  with_pairing(app, [&](BrowserPairInner& inner) {
    if (inner.attempt != attempt) return;
    inner.phase = phase;
    inner.detail = detail;
  });
}

void cancel_pair_flow(const core::AppHandle& app) {
  with_pairing(app, [](BrowserPairInner& inner) {
    inner.cancel->store(true);
    // Every later report of the stopped attempt is dropped.
    ++inner.attempt;
    if (inner.phase == PairPhase::Waiting) {
      inner.phase = PairPhase::Cancelled;
      inner.detail.clear();
    }
  });
}

Result<Json> desktop_pair_begin(const core::AppHandle& app) {
  auto started = with_pairing(app, [](BrowserPairInner& inner) {
    // Stops any earlier attempt; its flag stays with its own thread.
    inner.cancel->store(true);
    ++inner.attempt;
    inner.phase = PairPhase::Waiting;
    inner.detail.clear();
    inner.cancel = std::make_shared<std::atomic<bool>>(false);
    return std::make_pair(inner.cancel, inner.attempt);
  });
  if (!started) return fail(kPairingLockPoisoned);
  // Named captures: clang before 16 cannot capture structured bindings.
  os::spawn_detached(
      [app, stop = started->first, attempt = started->second] { run_browser_pairing(app, stop, attempt); });
  return desktop_pair_view(app);
}

Result<Json> desktop_pair_view(const core::AppHandle& app) {
  auto tray = app->tray.get();
  if (tray && tray->shown_in_window.with([](bool shown) { return shown; }).value_or(false))
    return browser_pairing::to_json(browser_pairing::status_view());
  auto stored = with_pairing(app, [](BrowserPairInner& inner) { return std::make_pair(inner.phase, inner.detail); });
  if (!stored) return fail(kPairingLockPoisoned);
  auto [phase, detail] = *stored;

  std::optional<agent_computer_status::AgentComputerStatus> status;
  auto menu_bar = MenuBarPresence::Shown;
  if (phase == PairPhase::Paired || (phase == PairPhase::Idle && paired_before(app))) {
    menu_bar = menu_bar_presence(app);
    phase = PairPhase::Paired;
    if (tray) {
      status = agent_computer_status::resolve_agent_computer_status(app, tray->docker_probe_cache);
    } else {
      agent_computer_status::DockerProbeCache uncached;
      status = agent_computer_status::resolve_agent_computer_status(app, uncached);
    }
  }
  return browser_pairing::to_json(browser_pairing::resolve_pair_view(phase, detail, status, menu_bar));
}

Result<Json> desktop_pair_cancel(const core::AppHandle& app) {
  cancel_pair_flow(app);
  return desktop_pair_view(app);
}

}  // namespace korvalent::browser_pairing
