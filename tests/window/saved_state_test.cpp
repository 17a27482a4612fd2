#include "window/saved_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/environment.h"

namespace korvalent::window {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

const std::filesystem::path kSaved = std::filesystem::path("Library") / "Saved Application State" /
                                     "com.korvalent.desktop.savedState";

TEST(SavedWindowState, IsRemovedUnderAnAbsoluteHomeOnly) {
  TempDir home;
  std::filesystem::create_directories(home.path() / kSaved / "windows");
  {
    ScopedEnv absolute("HOME", home.path().string());
    ASSERT_TRUE(clear_macos_saved_window_state());
  }
  EXPECT_FALSE(std::filesystem::exists(home.path() / kSaved));

  // A relative HOME names a folder below wherever the app was started: the
  // working directory's own folders are not this user's saved state.
  const std::string relative = "saved-state-test-" + std::to_string(::getpid());
  std::filesystem::create_directories(relative / kSaved / "windows");
  {
    ScopedEnv relative_home("HOME", relative);
    EXPECT_TRUE(clear_macos_saved_window_state());
  }
  const bool kept = std::filesystem::exists(relative / kSaved / "windows");
  std::filesystem::remove_all(relative);
  EXPECT_TRUE(kept);
}

}  // namespace
}  // namespace korvalent::window
