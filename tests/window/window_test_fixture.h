#pragma once
#include <gtest/gtest.h>

#include "menubar/tray_state.h"
#include "pairing/pair_state.h"
#include "gateway/sidecar_state.h"
#include "support/environment.h"
#include "window/command_table.h"

namespace korvalent {

// An app on the recording shell with its managed states registered.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell.start(nullptr, nullptr);
    app = testing::make_app(shell);
    app->sidecar.manage(std::make_shared<SidecarState>());
    app->tray.manage(std::make_shared<TrayState>());
    app->pairing.manage(std::make_shared<BrowserPairState>());
    shell.set_command_handler(make_command_handler(app));
  }

  testing::TestEnvironment env;
  testing::TestShell shell;
  AppHandle app;
};

}  // namespace korvalent
