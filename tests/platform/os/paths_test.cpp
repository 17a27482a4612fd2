/*
 * Checks how user_data_dir and user_config_dir pick a folder from HOME, XDG_DATA_HOME and
 * XDG_CONFIG_HOME. An absolute XDG value wins outright; otherwise the folder sits under an
 * absolute HOME, and a relative HOME is an error. Each case sets all three variables through
 * ScopedEnv and compares both results, with an error shown as its text through resolved.
 */
#include "platform/os/paths.h"

#include <gtest/gtest.h>

#include "support/environment.h"

namespace korvalent::platform {
namespace {

using testing::ScopedEnv;

// What a folder resolves to: its path, or the error text.
std::string resolved(const Result<std::filesystem::path>& dir) { return dir ? dir->string() : "error: " + dir.error(); }

TEST(UserDirs, OnlyAbsoluteValuesAreTakenAndARelativeHomeIsRefused) {
  struct Case {
    const char* name;
    std::optional<std::string> home, xdg_data, xdg_config;
    std::string data, config;
  } cases[] = {
      {"absolute XDG values", "/home/ada", "/data", "/config", "/data", "/config"},
      {"no XDG values", "/home/ada", std::nullopt, std::nullopt, "/home/ada/.local/share", "/home/ada/.config"},
      {"empty XDG values", "/home/ada", "", "", "/home/ada/.local/share", "/home/ada/.config"},
      {"relative XDG values are ignored", "/home/ada", "rel/data", "./config", "/home/ada/.local/share",
       "/home/ada/.config"},
      {"absolute XDG values need no HOME", std::nullopt, "/data", "/config", "/data", "/config"},
      {"absolute XDG values beside a relative HOME", "rel", "/data", "/config", "/data", "/config"},
      {"relative HOME", "rel", std::nullopt, std::nullopt, "error: HOME is not an absolute path",
       "error: HOME is not an absolute path"},
      {"relative HOME and relative XDG values", "./rel", "rel/data", "rel/config",
       "error: HOME is not an absolute path", "error: HOME is not an absolute path"},
      {"no HOME", std::nullopt, std::nullopt, std::nullopt, "error: neither XDG_DATA_HOME nor HOME is set",
       "error: neither XDG_CONFIG_HOME nor HOME is set"},
      {"empty HOME", "", "rel/data", std::nullopt, "error: neither XDG_DATA_HOME nor HOME is set",
       "error: neither XDG_CONFIG_HOME nor HOME is set"},
  };
  for (const auto& c : cases) {
    // Names the case in every failure reported during this pass.
    SCOPED_TRACE(c.name);
    // All three variables are set on every pass, so no value carries over from the previous case.
    ScopedEnv home("HOME", c.home);
    ScopedEnv data("XDG_DATA_HOME", c.xdg_data);
    ScopedEnv config("XDG_CONFIG_HOME", c.xdg_config);
    EXPECT_EQ(resolved(os::user_data_dir()), c.data);
    EXPECT_EQ(resolved(os::user_config_dir()), c.config);
  }
}

}  // namespace
}  // namespace korvalent::platform
