#include "gateway/stopping.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/pid.h"
#include "gateway/gateway_process.h"
#include "gateway/login_item.h"
#include "gateway/power.h"
#include "gateway/sidecar_state.h"
#include "gateway/state_files.h"
#include "platform/os/process.h"
#include "platform/os/system_commands.h"
#include "platform/os/thread.h"

namespace korvalent::gateway {
namespace {

using namespace std::chrono_literals;

constexpr auto kTermGrace = 5s;
constexpr auto kTermPoll = 150ms;
constexpr auto kAfterKill = 300ms;
// A gateway that takes over the directory as another ends is stopped too;
// more than this many in a row is not a stop that will end.
constexpr int kStopRounds = 3;
constexpr const char* kCouldNotStop = "This computer could not be stopped. It may still be serving your agents.";

// Whether the signal arrived is for the final check to tell.
void send_signal(const char* signal, uint32_t pid) {
  os::Command kill{os::system_command(os::SystemCommand::Kill), {signal, std::to_string(pid)}};
  kill.out = os::Stdio::Discard;
  kill.err = os::Stdio::Discard;
  (void)os::run_system_command(kill);
}

// Reaping this run's child as soon as it ends keeps an ended gateway from
// looking alive.
bool still_serving(const core::AppHandle& app, uint32_t pid) {
  reap_gateway_child(app);
  return is_gateway_process(app, pid) && core::process_running(pid);
}

// Only the child that was just stopped is waited for: waiting on any other
// would block, holding the sidecar lock, for as long as that one runs.
void reap_stopped_child(const core::AppHandle& app, uint32_t stopped_pid) {
  auto sidecar = app->sidecar.get();
  if (!sidecar) return;
  (void)sidecar->sidecars.with([&](Sidecars& sidecars) {
    if (!sidecars.gateway_child || sidecars.gateway_child->id() != stopped_pid) return;
    (void)sidecars.gateway_child->wait();
    sidecars.gateway_child.reset();
  });
}

// TERM, then KILL after the grace period; true once it is gone.
bool stop_one(const core::AppHandle& app, uint32_t pid) {
  send_signal("-TERM", pid);
  const auto deadline = std::chrono::steady_clock::now() + kTermGrace;
  while (std::chrono::steady_clock::now() < deadline && still_serving(app, pid)) std::this_thread::sleep_for(kTermPoll);
  if (still_serving(app, pid)) {
    send_signal("-KILL", pid);
    std::this_thread::sleep_for(kAfterKill);
  }
  reap_stopped_child(app, pid);
  return !still_serving(app, pid);
}

}  // namespace

Status stop_gateway_process(const core::AppHandle& app) {
  // Only a process that is this user's gateway is ever signalled: a recorded
  // pid that now names something else is forgotten, never stopped.
  for (int round = 0; round < kStopRounds; ++round) {
    reap_gateway_child(app);
    auto running = await_running_gateway(app);
    if (!running || !running->pid || !stop_one(app, *running->pid)) break;
  }
  const bool stopped = !find_running_gateway(app);
  clear_gateway_pid(app);
  if (!stopped) return fail(kCouldNotStop);
  return {};
}

PausedGateway quiesce_gateway_for_update(const core::AppHandle& app) {
  const PausedGateway paused{.was_serving = find_running_gateway(app).has_value(),
                             .turned_off_by_owner = is_turned_off_by_owner(app)};
  if (auto removed = remove_gateway_supervision(); !removed)
    std::fprintf(stderr, "Could not unload the Rorez Iruzadar login item before updating: %s\n",
                 removed.error().c_str());
  if (auto stopped = stop_gateway_process(app); !stopped)
    std::fprintf(stderr, "Could not stop the Rorez Iruzadar before updating: %s\n", stopped.error().c_str());
  return paused;
}

void resume_gateway_after_failed_update(const core::AppHandle& app, PausedGateway paused) {
  // Reconnecting would clear the owner's choice and put the computer back to work.
  if (paused.turned_off_by_owner && !paused.was_serving) return;
  os::spawn_detached([app] {
    if (auto resumed = reconnect_agent_computer(app); !resumed)
      std::fprintf(stderr, "Could not restart the Rorez Iruzadar after a failed update: %s\n",
                   resumed.error().c_str());
  });
}

}  // namespace korvalent::gateway
