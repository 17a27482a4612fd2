#pragma once
// The terminal's commands in a throw-away home: the packaged gateway is the
// fake of FakeGatewayTest, the answers go to files the test reads while the
// command still runs, and loginctl answers as the test tells it.
#include <cstdio>
#include <filesystem>
#include <string>

#include "gateway/state_files.h"
#include "platform/os/process.h"
#include "support/launch_fixture.h"
#include "terminal/terminal.h"

namespace korvalent::terminal {

class TerminalTest : public testing::FakeGatewayTest {
 protected:
  void SetUp() override {
    FakeGatewayTest::SetUp();
    sidecar = make_sidecar_state();
    app->sidecar.manage(sidecar);
    lingering(false);
    out_ = std::fopen(out_path().c_str(), "w");
    err_ = std::fopen(err_path().c_str(), "w");
  }
  void TearDown() override {
    std::fclose(out_);
    std::fclose(err_);
    FakeGatewayTest::TearDown();
  }

  Terminal terminal() const { return {.out = out_, .err = err_}; }
  std::filesystem::path out_path() const { return env.home() / "terminal.out"; }
  std::filesystem::path err_path() const { return env.home() / "terminal.err"; }
  // What the command said so far.
  std::string out() const {
    std::fflush(out_);
    return testing::slurp(out_path());
  }
  std::string err() const {
    std::fflush(err_);
    return testing::slurp(err_path());
  }

  // loginctl's answer for this user's Linger property.
  void lingering(bool on) { env.fake_command("loginctl", std::string("echo ") + (on ? "yes" : "no")); }

  // A computer paired with workspace "Acme Lab", whose gateway (started
  // outside this run) serves and reports in.
  std::unique_ptr<testing::OutsideProcess> paired_and_serving() {
    files.mark_paired();
    files.write_pairing_context(R"({"apiBaseUrl":"https://api.test","workspaceId":"ws_1","workspaceLabel":"Acme Lab"})");
    auto gateway = outside_gateway();
    files.write_pid(gateway->pid());
    files.report_online();
    return gateway;
  }

  const std::string user = os::current_user_name();
  testing::GatewayFiles files{app_dir()};

 private:
  std::FILE* out_ = nullptr;
  std::FILE* err_ = nullptr;
};

}  // namespace korvalent::terminal
