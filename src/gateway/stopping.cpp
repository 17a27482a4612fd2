#include "gateway/stopping.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "gateway/login_item.h"
#include "gateway/power.h"
#include "gateway/sidecar_state.h"
#include "gateway/state_files.h"
#include "platform/process.h"
#include "platform/system_commands.h"
#include "platform/thread.h"
#include "shell/helpers.h"

namespace korvalent {
namespace {

using namespace std::chrono_literals;

constexpr auto kTermGrace = 5s;
constexpr auto kTermPoll = 150ms;
constexpr auto kAfterKill = 300ms;

// Whether the signal arrived is for the final check to tell.
void send_signal(const char* signal, uint32_t pid) {
  process::Command kill{system_command(SystemCommand::Kill), {signal, std::to_string(pid)}};
  kill.out = process::Stdio::Discard;
  kill.err = process::Stdio::Discard;
  (void)process::run(kill);
}

// A child of this run stays a zombie, and so "running", until it is reaped.
// Only the child that was just stopped is waited for: waiting on any other
// would block, holding the sidecar lock, for as long as that one runs.
void reap_own_child(const AppHandle& app, uint32_t stopped_pid) {
  auto sidecar = app->sidecar.get();
  if (!sidecar) return;
  sidecar->sidecars.with([&](Sidecars& sidecars) {
    if (!sidecars.gateway_child) return;
    if (sidecars.gateway_child->id() == stopped_pid) {
      (void)sidecars.gateway_child->wait();
      sidecars.gateway_child.reset();
      return;
    }
    auto polled = sidecars.gateway_child->try_wait();
    if (!polled || *polled) sidecars.gateway_child.reset();
  });
}

}  // namespace

Status stop_gateway_process(const AppHandle& app) {
  auto pid = read_gateway_pid(app);
  if (!pid || !process_running(*pid)) {
    clear_gateway_pid(app);
    return {};
  }

  send_signal("-TERM", *pid);
  const auto deadline = std::chrono::steady_clock::now() + kTermGrace;
  while (std::chrono::steady_clock::now() < deadline && process_running(*pid)) std::this_thread::sleep_for(kTermPoll);
  if (process_running(*pid)) {
    send_signal("-KILL", *pid);
    std::this_thread::sleep_for(kAfterKill);
  }

  reap_own_child(app, *pid);
  clear_gateway_pid(app);
  if (process_running(*pid)) return fail("This computer could not be stopped. It may still be serving your agents.");
  return {};
}

void quiesce_gateway_for_update(const AppHandle& app) {
  if (auto removed = remove_gateway_supervision(); !removed)
    std::fprintf(stderr, "Could not unload the Rorez Iruzadar login item before updating: %s\n",
                 removed.error().c_str());
  if (auto stopped = stop_gateway_process(app); !stopped)
    std::fprintf(stderr, "Could not stop the Rorez Iruzadar before updating: %s\n", stopped.error().c_str());
}

void resume_gateway_after_failed_update(const AppHandle& app) {
  spawn_detached([app] {
    if (auto resumed = reconnect_agent_computer(app); !resumed)
      std::fprintf(stderr, "Could not restart the Rorez Iruzadar after a failed update: %s\n",
                   resumed.error().c_str());
  });
}

}  // namespace korvalent
