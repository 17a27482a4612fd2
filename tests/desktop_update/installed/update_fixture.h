#pragma once
// An installed copy (this test program runs from inside a Korvalent.app
// folder) with a fake update service, a gateway started outside this run that
// ends on TERM, and `systemctl` and `kill` that note each call in the same
// event log as the service, so the order of pausing and installing shows.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/command_table.h"
#include "browser_pairing/pair_state.h"
#include "core/pid.h"
#include "desktop_update/fake_update_service.h"
#include "desktop_update/site.h"
#include "gateway/state_files.h"
#include "menubar/tray_state.h"
#include "support/launch_fixture.h"

namespace korvalent::testing {

class InstalledCopy : public FakeGatewayTest {
 protected:
  void SetUp() override {
    FakeGatewayTest::SetUp();
    app->sidecar.manage(sidecar);
    app->tray.manage(std::make_shared<menubar::TrayState>());
    app->pairing.manage(std::make_shared<browser_pairing::BrowserPairState>());
    ASSERT_EQ(desktop_update::resolve_site().kind, desktop_update::UpdateSite::Kind::Installable)
        << "this test program must run from inside a Korvalent.app folder";
    env.fake_command("systemctl", "echo \"systemctl $*\" >> '" + events().string() + "'");
    env.fake_command("kill", "echo \"kill $*\" >> '" + events().string() + "'\nexec /bin/kill \"$@\"");
    ASSERT_TRUE(os::write_file(app_dir() / "pairing-context.json",
                                  R"({"apiBaseUrl":"https://api.test","workspaceId":"ws_1","workspaceLabel":"L"})"));
    service.serve(app);
    shell.set_command_handler(app::make_command_handler(app));
    holders = app.use_count();
  }

  std::filesystem::path events() const { return env.home() / "events.log"; }
  // The event log without the liveness probes (`kill -0`) the status checks make.
  std::vector<std::string> event_lines() const {
    std::vector<std::string> lines;
    std::string all = slurp(events());
    for (size_t at = 0; at < all.size();) {
      size_t end = all.find('\n', at);
      std::string line = all.substr(at, end - at);
      if (!line.starts_with("kill -0 ")) lines.push_back(line);
      at = end == std::string::npos ? all.size() : end + 1;
    }
    return lines;
  }
  // A gateway of an earlier run, recorded in gateway.pid; only the starts
  // the update makes are logged.
  uint32_t run_gateway() {
    gateway = outside_gateway();
    std::filesystem::remove(starts_log());
    if (!gateway::write_gateway_pid(app, gateway->pid())) throw std::runtime_error("gateway.pid not written");
    return gateway->pid();
  }
  // The page calling a command, and its answer.
  Json page(const std::string& command) {
    auto answer = shell.invoke(command).get();
    if (!answer) throw std::runtime_error(command + " was rejected: " + answer.error());
    return *answer;
  }
  bool relaunched() {
    auto calls = shell.calls();
    return std::find(calls.begin(), calls.end(), "relaunch") != calls.end();
  }
  void set_phase(browser_pairing::PairPhase phase) {
    app->pairing.get()->inner.with([&](browser_pairing::BrowserPairInner& inner) { inner.phase = phase; });
  }
  static desktop_update::OfferedUpdate offer() {
    return {"9.9.9", "Faster.", "https://releases.test/Korvalent.app.tar.gz", "c2ln"};
  }

  FakeUpdateService service{events()};
  std::unique_ptr<OutsideProcess> gateway;
};

}  // namespace korvalent::testing
