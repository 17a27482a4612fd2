/*
 * Identifies the gateway process that serves this app's state directory. find_running_gateway
 * trusts the holder of the directory's lock file first and the recorded pid second. Any pid it
 * returns must pass gateway_alive, which requires the same user and an argument after the runtime
 * that names a known entry script. await_running_gateway repeats that lookup while a lock holder
 * has not yet named itself, and reap_gateway_child empties this run's own child slot once that
 * child has ended.
 */
#include "gateway/gateway_process.h"

#include <chrono>
#include <thread>

#include "core/build_settings.h"
#include "core/directories.h"
#include "core/pid.h"
#include "gateway/sidecar_state.h"
#include "gateway/state_files.h"
#include "platform/os/files.h"
#include "platform/os/process.h"
#include "platform/text/utf8.h"

namespace korvalent::gateway {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLockFile = "gateway.lock";
// The gateway writes its pid right after it takes the lock.
constexpr auto kNamingWait = 2s;
constexpr auto kNamingPoll = 100ms;

bool same_script(const std::string& argument, const std::filesystem::path& script) {
  // An identical string matches outright. Otherwise only an absolute argument is compared, by
  // whether both paths name the same file, and a comparison that errors (such as on a missing
  // file) counts as no match.
  if (argument == script.string()) return true;
  std::filesystem::path given(argument);
  if (!given.is_absolute()) return false;
  std::error_code ec;
  return std::filesystem::equivalent(given, script, ec);
}

std::vector<std::filesystem::path> entry_scripts(const core::AppHandle& app) {
  // The development script is always listed; the packaged one is added only when the shell knows
  // its resource directory.
  std::vector<std::filesystem::path> scripts{development_gateway_entry_script(core::build_settings::kRepositoryRoot)};
  if (auto resources = app->shell.resource_dir()) scripts.push_back(packaged_gateway_entry_script(*resources));
  return scripts;
}

bool gateway_alive(const core::AppHandle& app, uint32_t pid) {
  // The identity check runs first, so a pid now used by another user or another program is
  // rejected whatever its liveness.
  return is_gateway_process(app, pid) && core::process_running(pid);
}

}  // namespace

std::filesystem::path packaged_gateway_entry_script(const std::filesystem::path& resource_dir) {
  return resource_dir / "gateway" / "dist" / "index.js";
}

std::filesystem::path development_gateway_entry_script(const std::filesystem::path& repository_root) {
  return repository_root / "korvalent-gateway" / "dist" / "index.js";
}

bool is_gateway_process(const core::AppHandle& app, uint32_t pid) {
  if (os::owner(pid) != os::current_user()) return false;
  auto args = os::command_line(pid);
  if (!args) return false;
  const auto scripts = entry_scripts(app);
  // The runtime comes first; the script is among its arguments (after a
  // runtime's own options, or an interpreter's script path).
  for (size_t i = 1; i < args->size(); ++i) {
    for (const auto& script : scripts) {
      if (same_script((*args)[i], script)) return true;
    }
  }
  return false;
}

std::optional<RunningGateway> find_running_gateway(const core::AppHandle& app, GatewayLookup lookup) {
  auto dir = core::gateway_state_dir(app);
  if (!dir) return std::nullopt;
  // Read before the lock is checked, so it can be compared with the holder's pid.
  const auto recorded = read_gateway_pid(app);
  if (auto held = os::held_lock_content(*dir / kLockFile)) {
    uint32_t pid = 0;
    // A held lock means a gateway serves even when its content is not a valid pid or names no live
    // gateway: the result then carries no pid, which is what await_running_gateway waits on.
    if (!text::parse_u32(text::trim(*held), pid) || !gateway_alive(app, pid)) return RunningGateway{};
    // Rewrites gateway.pid only when it differs from the holder's pid; a failed write is ignored.
    if (lookup.record_holder && recorded != pid) (void)write_gateway_pid(app, pid);
    return RunningGateway{pid};
  }
  if (recorded && gateway_alive(app, *recorded)) return RunningGateway{*recorded};
  return std::nullopt;
}

std::optional<RunningGateway> await_running_gateway(const core::AppHandle& app) {
  const auto deadline = std::chrono::steady_clock::now() + kNamingWait;
  auto running = find_running_gateway(app);
  // Polls every 100 ms for at most 2 s, about 20 looks. Finding no gateway at all ends the wait at
  // once, and a holder still without a pid at the deadline is returned as it is.
  while (running && !running->pid && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kNamingPoll);
    running = find_running_gateway(app);
  }
  return running;
}

void reap_gateway_child(const core::AppHandle& app) {
  auto sidecar = app->sidecar.get();
  if (!sidecar) return;
  (void)sidecar->sidecars.with([](Sidecars& sidecars) {
    if (!sidecars.gateway_child) return;
    auto polled = sidecars.gateway_child->try_wait();
    // A poll that fails empties the slot just as an ended child does; a running child stays.
    if (!polled || *polled) sidecars.gateway_child.reset();
  });
}

}  // namespace korvalent::gateway
