#pragma once
#include <gtest/gtest.h>

#include "app/command_table.h"
#include "browser_pairing/pair_state.h"
#include "support/environment.h"

namespace korvalent::window {

// An app on the recording shell with its managed states registered.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell.start(nullptr, nullptr);
    app = testing::make_app(shell);
    testing::register_managed_states(app);
    shell.set_command_handler(app::make_command_handler(app));
  }

  testing::TestEnvironment env;
  testing::TestShell shell;
  core::AppHandle app;
};

}  // namespace korvalent::window
