#include "gateway/status_command.h"

#include "core/directories.h"
#include "gateway/gateway_process.h"
#include "gateway/state_files.h"
#include "platform/os/files.h"

namespace korvalent::gateway {

Json gateway_status_json(const GatewayStatus& status) {
  Json json = Json::object();
  json["running"] = status.running;
  json["everPaired"] = status.ever_paired;
  json["stateDir"] = status.state_dir;
  json["gatewayId"] = status.gateway_id ? Json(*status.gateway_id) : Json(nullptr);
  return json;
}

Result<GatewayStatus> desktop_gateway_status(const core::AppHandle& app, SidecarState& sidecar) {
  auto dir = core::gateway_state_dir(app);
  if (!dir) return fail(dir.error());
  GatewayStatus status;
  status.ever_paired = gateway_ever_paired(*dir);
  // The child of this run, when there is one, decides; nullopt without one.
  auto child_running = sidecar.sidecars.with([&](Sidecars& sidecars) -> std::optional<bool> {
    status.state_dir = os::display(*dir);
    status.gateway_id = read_gateway_identity(*dir);
    if (!sidecars.gateway_child) return std::nullopt;
    auto polled = sidecars.gateway_child->try_wait();
    if (polled && !*polled) return true;
    sidecars.gateway_child.reset();
    return false;
  });
  if (!child_running) return fail(kSidecarLockPoisoned);
  if (*child_running) {
    status.running = **child_running;
  } else {
    // Asked outside the lock: no lock is held while another process runs.
    status.running = find_running_gateway(app).has_value();
  }
  return status;
}

Result<GatewayStatus> desktop_gateway_status(const core::AppHandle& app) {
  // Set-up registers the state before the page can call; without it the
  // slot is as unusable as a poisoned one.
  auto sidecar = app->sidecar.get();
  if (!sidecar) return fail(kSidecarLockPoisoned);
  return desktop_gateway_status(app, *sidecar);
}

}  // namespace korvalent::gateway
