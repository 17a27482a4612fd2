#pragma once
// Starting the gateway: record the workspace, make sure none runs yet, launch
// `node <entry script>` with its settings in the environment, see it survive
// a short settle wait, record its pid and have it install its login item.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/app.h"
#include "gateway/login_item.h"
#include "gateway/sidecar_state.h"
#include "platform/json.h"
#include "platform/result.h"

namespace korvalent::gateway {

struct GatewayPairRequest {
  std::string api_base_url;
  std::optional<std::string> pairing_token;
  std::string workspace_id;
  std::optional<std::string> display_name;
  std::optional<std::string> workspace_label;
};

// The page's "request" object: "apiBaseUrl" and "workspaceId" strings are
// required, the other keys string or null; other keys are ignored. The error
// names the offending key.
[[nodiscard]] Result<GatewayPairRequest> gateway_pair_request_from_json(const Json& request);

struct GatewayStartResult {
  bool started = false;
  bool already_running = false;
  std::optional<uint32_t> pid;
  std::string state_dir;
  std::optional<std::string> gateway_id;
  GatewaySupervisorOutcome supervisor;
};

// Compact, all keys present in declaration order; absent values are null.
Json gateway_start_result_json(const GatewayStartResult& result);

// Where the gateway program and its runtime are.
struct GatewayProgram {
  std::string runtime;  // a path, or "node" found through PATH
  std::filesystem::path entry_script;
};

// The packaged program when the resource directory holds both the runtime and
// the entry script; otherwise the repository's development build.
[[nodiscard]] Result<GatewayProgram> gateway_program_layout(const std::optional<std::filesystem::path>& resource_dir,
                                                            const std::filesystem::path& repository_root);

// Overlapping calls are served one after the other, so two requests never
// launch two gateways. `supervisor_limit` bounds the login-item install.
[[nodiscard]] Result<GatewayStartResult> pair_and_start_gateway(
    const core::AppHandle& app, SidecarState& sidecar, const GatewayPairRequest& request,
    std::chrono::milliseconds supervisor_limit = kSupervisorInstallLimit);
// The same with the app's registered sidecar state.
[[nodiscard]] Result<GatewayStartResult> pair_and_start_gateway(const core::AppHandle& app,
                                                                const GatewayPairRequest& request);

}  // namespace korvalent::gateway
