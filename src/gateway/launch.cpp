/*
 * Turns a pairing request from the page into a running gateway. gateway_pair_request_from_json
 * checks the request's fields and gateway_program_layout finds the runtime and entry script.
 * pair_and_start_gateway does a whole start under one process-wide mutex: it records the
 * workspace, looks for this run's child and then for any other serving gateway, and spawns a new
 * one only when none is found. It then checks that the new gateway survives the settle wait,
 * stores its pid and child, and runs the login-item install.
 */
#include "gateway/launch.h"

#include <cstdio>
#include <mutex>
#include <thread>

#include "core/build_settings.h"
#include "core/directories.h"
#include "gateway/gateway_process.h"
#include "gateway/state_files.h"
#include "platform/os/files.h"
#include "platform/os/process.h"
#include "platform/text/utf8.h"

namespace korvalent::gateway {
namespace {

using namespace std::chrono_literals;

// A healthy gateway is still up after this long; one that is not exits sooner.
constexpr auto kSettleWait = 1500ms;

// Held for a whole start: without it two requests could both find no gateway
// and both launch one. It is not a sidecar lock and is never taken under one.
std::mutex& start_mutex() {
  static std::mutex mutex;
  return mutex;
}

Result<std::string> required_string(const Json& request, const char* key) {
  auto found = request.find(key);
  // A missing key and a key of another type give different messages, each naming the key; a JSON
  // null here is a wrong type, not an absent value.
  if (found == request.end()) return fail(std::string("missing field `") + key + "`");
  if (!found->is_string())
    return fail(std::string("invalid type for field `") + key + "`: expected a string, found " + found->type_name());
  return found->get<std::string>();
}

Result<std::optional<std::string>> optional_string(const Json& request, const char* key) {
  auto found = request.find(key);
  // Absent and null both give an empty optional, so the page may send either for an unset field.
  if (found == request.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string())
    return fail(std::string("invalid type for field `") + key + "`: expected a string or null, found " +
                found->type_name());
  return std::optional<std::string>(found->get<std::string>());
}

std::string trimmed(std::string_view value) { return std::string(text::trim(value)); }

// Trimmed, then stripped of every trailing "/".
std::string normalised_api_url(std::string_view url) {
  std::string_view value = text::trim(url);
  while (!value.empty() && value.back() == '/') value.remove_suffix(1);
  return std::string(value);
}

bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

constexpr const char* kRunningOutside = "Already running (outside this app session).";

GatewayStartResult already_running(std::optional<uint32_t> pid, const std::filesystem::path& gateway_dir,
                                   const char* detail) {
  // Reports a gateway this call did not start: started stays false, and the supervisor is marked
  // ok without being attempted, since no install step runs.
  return {.already_running = true,
          .pid = pid,
          .state_dir = os::display(gateway_dir),
          .gateway_id = read_gateway_identity(gateway_dir),
          .supervisor = {.ok = true, .detail = detail}};
}

}  // namespace

Result<GatewayPairRequest> gateway_pair_request_from_json(const Json& request) {
  // Fields are checked in the order below and the first failure is returned, so one call reports
  // at most one bad key.
  if (!request.is_object()) return fail(std::string("invalid type: expected an object, found ") + request.type_name());
  GatewayPairRequest parsed;
  auto api = required_string(request, "apiBaseUrl");
  if (!api) return fail(api.error());
  auto token = optional_string(request, "pairingToken");
  if (!token) return fail(token.error());
  auto workspace = required_string(request, "workspaceId");
  if (!workspace) return fail(workspace.error());
  auto display_name = optional_string(request, "displayName");
  if (!display_name) return fail(display_name.error());
  auto label = optional_string(request, "workspaceLabel");
  if (!label) return fail(label.error());
  return GatewayPairRequest{*api, *token, *workspace, *display_name, *label};
}

Json gateway_start_result_json(const GatewayStartResult& result) {
  return Json{{"started", result.started},
              {"alreadyRunning", result.already_running},
              {"pid", result.pid ? Json(*result.pid) : Json(nullptr)},
              {"stateDir", result.state_dir},
              {"gatewayId", result.gateway_id ? Json(*result.gateway_id) : Json(nullptr)},
              {"supervisor", supervisor_outcome_json(result.supervisor)}};
}

Result<GatewayProgram> gateway_program_layout(const std::optional<std::filesystem::path>& resource_dir,
                                              const std::filesystem::path& repository_root) {
  if (resource_dir) {
    auto runtime = *resource_dir / "node-runtime" / "bin" / "node";
    auto entry = packaged_gateway_entry_script(*resource_dir);
    // The packaged layout needs both files; a resource directory holding only one of them falls
    // back to the development build.
    if (path_exists(runtime) && path_exists(entry)) return GatewayProgram{runtime.string(), entry};
  }
  auto entry = development_gateway_entry_script(repository_root);
  if (!path_exists(entry))
    return fail("Could not find the Rorez Iruzadar gateway. No bundled resource, and no repo-local build at " +
                os::display(entry) +
                ". For local development, run `npm run build --prefix korvalent-gateway`.");
  // Unlike the packaged case, only the entry script is checked here; the runtime's presence is
  // not.
  return GatewayProgram{"node", entry};
}

Result<GatewayStartResult> pair_and_start_gateway(const core::AppHandle& app, SidecarState& sidecar,
                                                  const GatewayPairRequest& request,
                                                  std::chrono::milliseconds supervisor_limit) {
  // Held to the end of the call, across the settle wait and the login-item install, so a second
  // request may wait through both.
  std::lock_guard serialised(start_mutex());

  auto gateway_dir = core::gateway_state_dir(app);
  if (!gateway_dir) return fail(gateway_dir.error());

  // Recorded before anything is checked, so a later reconnect knows the workspace.
  const std::string api_base_url = normalised_api_url(request.api_base_url);
  PairingContext context{api_base_url, trimmed(request.workspace_id), trimmed(request.workspace_label.value_or(""))};
  // A failed write is only logged and the start goes on; on_paired runs only after a successful
  // write.
  if (auto written = write_pairing_context(app, context); !written)
    std::fprintf(stderr, "Korvalent could not record this computer's workspace: %s\n", written.error().c_str());
  else if (app->on_paired)
    app->on_paired();
  (void)set_turned_off_by_owner(app, false);

  auto own_child = sidecar.sidecars.with([&](Sidecars& sidecars) -> std::optional<GatewayStartResult> {
    if (!sidecars.gateway_child) return std::nullopt;
    auto polled = sidecars.gateway_child->try_wait();
    // A child that is still running is reported with its own pid. If it has ended, or the poll
    // failed, the slot is emptied and the start goes on.
    if (polled && !*polled) return already_running(sidecars.gateway_child->id(), *gateway_dir, "Already running.");
    sidecars.gateway_child.reset();
    return std::nullopt;
  });
  // The outer optional is empty only when the sidecar lock could not be taken; the inner one holds
  // a result when this run's child still runs.
  if (!own_child) return fail(kSidecarLockPoisoned);
  if (*own_child) return std::move(**own_child);

  // Whoever serves the directory, recorded or not (one started by the login
  // item, or one whose start was cut short before its pid was written).
  if (auto running = await_running_gateway(app)) return already_running(running->pid, *gateway_dir, kRunningOutside);
  // No gateway serves at this point, so any leftover gateway.pid names nothing and is cleared
  // before a new pid is written.
  clear_gateway_pid(app);

  auto resources = app->shell.resource_dir();
  auto program = gateway_program_layout(resources ? std::optional(*resources) : std::nullopt,
                                        core::build_settings::kRepositoryRoot);
  if (!program) return fail(program.error());

  // Checked only after the searches above, so a request with a blank URL or workspace still gets
  // an already-running answer when a gateway serves.
  if (api_base_url.empty()) return fail("apiBaseUrl is required.");
  if (text::is_blank(request.workspace_id)) return fail("workspaceId is required.");

  os::Command serve{program->runtime, {program->entry_script.string()}};
  // It outlives the app: the app's terminal closing, or Ctrl-C in it, must
  // not end it.
  serve.own_session = true;
  serve.in = serve.out = serve.err = sidecar.gateway_streams;
  serve.env = {{"KORVALENT_GATEWAY_API_URL", api_base_url},
               {"KORVALENT_GATEWAY_STATE_DIR", gateway_dir->string()},
               {"KORVALENT_GATEWAY_DESKTOP_MANAGED", "1"}};
  // The token and display name are passed only when non-blank, and are trimmed; a blank value
  // leaves its variable unset.
  if (request.pairing_token && !text::is_blank(*request.pairing_token))
    serve.env.emplace_back("KORVALENT_GATEWAY_PAIRING_TOKEN", trimmed(*request.pairing_token));
  if (request.display_name && !text::is_blank(*request.display_name))
    serve.env.emplace_back("KORVALENT_GATEWAY_DISPLAY_NAME", trimmed(*request.display_name));
  auto child = os::spawn(serve);
  if (!child) return fail("Failed to start the Rorez Iruzadar gateway: " + child.error());

  std::this_thread::sleep_for(kSettleWait);
  // polled holds an exit status only when the child has ended; a poll that fails leaves the child
  // treated as running.
  if (auto polled = child->try_wait(); polled && *polled) {
    // A gateway that found another serving the directory leaves at once.
    if (auto running = await_running_gateway(app)) return already_running(running->pid, *gateway_dir, kRunningOutside);
    // Reached when the child has ended and no other gateway serves the directory; the message
    // carries the child's exit status.
    return fail("The Rorez Iruzadar gateway exited immediately after starting (status " + (*polled)->describe() +
                "). Check that the bundled gateway resources are present and Node.js is available.");
  }

  const uint32_t pid = child->id();
  // Written before the child is stored; if both steps fail, the pid write's error is the one
  // returned.
  auto written = write_gateway_pid(app, pid);
  // Kept even when its pid cannot be recorded: this run must still reap it.
  auto stored = sidecar.sidecars.with([&](Sidecars& sidecars) { sidecars.gateway_child = std::move(*child); });
  if (!written) return fail(written.error());
  if (!stored) return fail(kSidecarLockPoisoned);

  // Its outcome never fails the start: a timed-out or failed install is reported in the result's
  // supervisor field while the gateway keeps running.
  auto supervisor = install_gateway_supervisor(program->runtime, program->entry_script, *gateway_dir, api_base_url,
                                               supervisor_limit);
  return GatewayStartResult{.started = true,
                            .pid = pid,
                            .state_dir = os::display(*gateway_dir),
                            .gateway_id = read_gateway_identity(*gateway_dir),
                            .supervisor = std::move(supervisor)};
}

Result<GatewayStartResult> pair_and_start_gateway(const core::AppHandle& app, const GatewayPairRequest& request) {
  // Set-up registers the state before anything can start a gateway; without
  // it the slot is as unusable as a poisoned one.
  auto sidecar = app->sidecar.get();
  if (!sidecar) return fail(kSidecarLockPoisoned);
  return pair_and_start_gateway(app, *sidecar, request);
}

}  // namespace korvalent::gateway
