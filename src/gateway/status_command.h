#pragma once
// What the page learns about the gateway: whether it runs, whether this
// computer was ever paired, where the gateway keeps its state and its id.
#include <optional>
#include <string>

#include "core/app.h"
#include "gateway/sidecar_state.h"
#include "platform/json.h"
#include "platform/result.h"

namespace korvalent::gateway {

struct GatewayStatus {
  bool running = false;
  bool ever_paired = false;
  std::string state_dir;
  std::optional<std::string> gateway_id;
};

// Keys in declaration order, all present; no id is null.
Json gateway_status_json(const GatewayStatus& status);

// A child of this run that has exited counts as not running, whatever
// gateway.pid says, and its slot is emptied.
[[nodiscard]] Result<GatewayStatus> desktop_gateway_status(const core::AppHandle& app, SidecarState& sidecar);
// The page command: the same with the app's registered sidecar state.
[[nodiscard]] Result<GatewayStatus> desktop_gateway_status(const core::AppHandle& app);

}  // namespace korvalent::gateway
