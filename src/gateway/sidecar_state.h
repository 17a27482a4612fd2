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
};

inline constexpr const char* kSidecarLockPoisoned = "gateway sidecar state lock poisoned";

}  // namespace korvalent::gateway
