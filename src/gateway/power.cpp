/*
 * Turns the agent computer back on or off for its owner. Reconnecting restarts the gateway from
 * the recorded pairing context. Disconnecting marks the owner's choice, removes the login item and
 * stops the gateway.
 */
#include "gateway/power.h"

#include <string>
#include <vector>

#include "gateway/launch.h"
#include "gateway/login_item.h"
#include "gateway/state_files.h"
#include "gateway/stopping.h"
#include "platform/text/utf8.h"

namespace korvalent::gateway {
namespace {

Status start_from_recorded_context(const core::AppHandle& app) {
  // An unreadable or missing record gives an empty context, which the blank check below rejects.
  const PairingContext context = read_pairing_context(app).value_or(PairingContext{});
  if (text::is_blank(context.api_base_url) || text::is_blank(context.workspace_id))
    return fail("This computer's connection details aren't recorded here.");
  // No pairing token or display name is passed, so the gateway starts without those environment
  // settings.
  GatewayPairRequest request{context.api_base_url, std::nullopt, context.workspace_id, std::nullopt,
                             context.workspace_label};
  // Started now or found running: either way the computer serves again.
  auto started = pair_and_start_gateway(app, request);
  if (!started) return fail(started.error());
  return {};
}

}  // namespace

Status reconnect_agent_computer(const core::AppHandle& app) {
  Status started = start_from_recorded_context(app);
  (void)set_turned_off_by_owner(app, false);
  if (!started && app->on_reconnect_failed) app->on_reconnect_failed();
  return started;
}

Status disconnect_agent_computer(const core::AppHandle& app) {
  // Marked first: a stop that fails still leaves the owner's choice on record.
  if (auto marked = set_turned_off_by_owner(app, true); !marked) return marked;
  std::vector<std::string> errors;
  // The stop runs even when removal fails, and both errors are then joined with a space.
  if (auto removed = remove_gateway_supervision(); !removed) errors.push_back(removed.error());
  if (auto stopped = stop_gateway_process(app); !stopped) errors.push_back(stopped.error());
  if (errors.empty()) return {};
  std::string joined = errors[0];
  for (size_t i = 1; i < errors.size(); ++i) joined += " " + errors[i];
  return fail(joined);
}

}  // namespace korvalent::gateway
