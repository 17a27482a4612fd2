#pragma once
// Which process is the gateway serving this computer's state directory. A
// pid read from a file is outside input: it counts only while it names a
// process of this user that runs the gateway's entry script, so a reused pid
// is never taken for the gateway, nor signalled. The gateway program holds an
// exclusive lock on gateway.lock in its directory for its whole life and
// writes its pid there; that lock, not gateway.pid, tells who serves.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/app.h"

namespace korvalent::gateway {

struct RunningGateway {
  // Absent while a gateway that holds the lock has not written its pid yet.
  std::optional<uint32_t> pid;
};

std::filesystem::path packaged_gateway_entry_script(const std::filesystem::path& resource_dir);
std::filesystem::path development_gateway_entry_script(const std::filesystem::path& repository_root);

// Whether `pid` is a live process of this user whose command line runs one of
// the app's gateway entry scripts (packaged or development).
bool is_gateway_process(const core::AppHandle& app, uint32_t pid);

struct GatewayLookup {
  // Record a holder found by its lock in gateway.pid when the record is
  // missing or stale; a look that must change nothing leaves the file be.
  bool record_holder = true;
};

// The gateway that serves the state directory: the lock's holder, else the
// recorded gateway.pid while it names a running gateway (one just started and
// not yet holding the lock).
std::optional<RunningGateway> find_running_gateway(const core::AppHandle& app, GatewayLookup lookup = {});

// The same, giving a gateway that is just taking the lock a moment to name
// itself.
std::optional<RunningGateway> await_running_gateway(const core::AppHandle& app);

// Reaps this run's gateway child once it has ended and empties its slot, so
// an ended gateway never lingers as a zombie that looks alive.
void reap_gateway_child(const core::AppHandle& app);

}  // namespace korvalent::gateway
