#pragma once
// Test pieces for the gateway: a test app with a packaged gateway whose
// runtime is a small shell script (so each test decides how the "gateway" and
// its install step behave), polling with a deadline, and error texts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "gateway/sidecar_state.h"
#include "platform/files.h"
#include "shell/directories.h"
#include "support/environment.h"

namespace korvalent::testing {

// Polls until `done` holds or a generous deadline passes; answers whether it held.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
  auto until = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The error text, or a marker that cannot equal one when there was none.
template <class T>
std::string error_of(const Result<T>& result) {
  return result ? "<succeeded>" : result.error();
}

class FakeGatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell.start(nullptr, nullptr);
    app = make_app(shell);
    shell.set_resource_dir(resources());
    std::filesystem::create_directories(app_dir() / "gateway");
    std::filesystem::create_directories(resources() / "node-runtime" / "bin");
    std::filesystem::create_directories(resources() / "gateway" / "dist");
    ASSERT_TRUE(files::write_file(entry_script(), "// not read by the fake runtime\n"));
    fake_gateway();
  }
  void TearDown() override { end_own_gateway(); }

  std::filesystem::path resources() const { return env.home() / "Resources"; }
  std::filesystem::path runtime() const { return resources() / "node-runtime" / "bin" / "node"; }
  std::filesystem::path entry_script() const { return resources() / "gateway" / "dist" / "index.js"; }
  std::filesystem::path app_dir() const { return env.app_dir(); }
  std::filesystem::path starts_log() const { return env.home() / "starts.log"; }

  // The packaged runtime: in serve mode it logs one line and runs `serve`; in
  // install mode it runs `install`.
  void fake_gateway(const std::string& serve = "exec sleep 60", const std::string& install = "exit 0") {
    std::string script = "#!/bin/sh\nif [ \"$KORVALENT_GATEWAY_INSTALL_SUPERVISOR\" = 1 ]; then\n" + install +
                         "\nexit $?\nfi\n"
                         "echo \"pid=$$ args=$* api=$KORVALENT_GATEWAY_API_URL dir=$KORVALENT_GATEWAY_STATE_DIR "
                         "managed=$KORVALENT_GATEWAY_DESKTOP_MANAGED token=${KORVALENT_GATEWAY_PAIRING_TOKEN-unset} "
                         "name=${KORVALENT_GATEWAY_DISPLAY_NAME-unset}\" >> '" +
                         starts_log().string() + "'\n" + serve + "\n";
    ASSERT_TRUE(files::write_file(runtime(), script));
    ::chmod(runtime().c_str(), 0755);
  }

  // Lines logged by gateways started so far.
  std::vector<std::string> starts() const {
    std::vector<std::string> lines;
    std::string all = slurp(starts_log());
    for (size_t at = 0; at < all.size();) {
      size_t end = all.find('\n', at);
      lines.push_back(all.substr(at, end - at));
      at = end == std::string::npos ? all.size() : end + 1;
    }
    return lines;
  }

  // Ends this run's child, if any, without the stop operation's waits.
  void end_own_gateway() {
    if (!sidecar) return;
    sidecar->sidecars.with([](Sidecars& sidecars) {
      if (!sidecars.gateway_child) return;
      ::kill(static_cast<pid_t>(sidecars.gateway_child->id()), SIGKILL);
      (void)sidecars.gateway_child->wait();
      sidecars.gateway_child.reset();
    });
  }

  std::optional<uint32_t> own_child_pid() {
    auto pid = sidecar->sidecars.with([](Sidecars& sidecars) -> std::optional<uint32_t> {
      if (!sidecars.gateway_child) return std::nullopt;
      return sidecars.gateway_child->id();
    });
    return pid ? *pid : std::nullopt;
  }

  TestEnvironment env;
  TestShell shell;
  AppHandle app;
  std::shared_ptr<SidecarState> sidecar = std::make_shared<SidecarState>();
};

}  // namespace korvalent::testing
