#pragma once
// The child processes started by this run of the app.
#include <optional>

#include "platform/guarded.h"
#include "platform/os/process.h"

namespace korvalent::gateway {

struct Sidecars {
  // Dropping the handle never stops the gateway; it outlives the app.
  std::optional<os::Child> gateway_child;
};

struct SidecarState {
  Guarded<Sidecars> sidecars;
  // The standard streams of a gateway this run starts (Inherit or Discard).
  // The app's own go to its session's log; a terminal command's would keep
  // its terminal, or an SSH session's pipes, open after the command ended.
  os::Stdio gateway_streams = os::Stdio::Inherit;
};

inline constexpr const char* kSidecarLockPoisoned = "gateway sidecar state lock poisoned";

}  // namespace korvalent::gateway
