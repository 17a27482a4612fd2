// The web engine module as the shell opens it: only by its path beside the
// program, with the loader's own text when it cannot be used.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "platform/gtk/protocol/web_engine.h"
#include "platform/os/files.h"
#include "platform/os/paths.h"
#include "support/build_paths.h"
#include "support/environment.h"

namespace korvalent::gui_testing {
namespace {

using platform::gtk::Assets;
using platform::gtk::kWebEngineModuleFile;
using platform::gtk::kWebEngineModuleVersion;
using platform::gtk::open_web_engine;

// A library this program has loaded already (Xlib), linked in under the
// module's name: it opens, but has no entry point.
std::filesystem::path loaded_library() {
  Dl_info info{};
  dladdr(dlsym(RTLD_DEFAULT, "XOpenDisplay"), &info);
  return info.dli_fname;
}

TEST(GtkWebEngine, AModuleThatCannotBeUsedGivesTheLoadersTextAndNoEngine) {
  const auto other_version = " is a web engine module of version " + std::to_string(kWebEngineModuleVersion + 1) +
                             ", this app needs version " + std::to_string(kWebEngineModuleVersion) + ".";
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& module)> place;
    std::string says;
    // dlerror names the library by the path it was asked for, or by the file
    // it already had open behind a link; the version check by the path.
    bool names_the_module;
  } cases[] = {
      {"missing", [](const std::filesystem::path&) {}, "cannot open shared object file: No such file or directory",
       true},
      {"not a library", [](const std::filesystem::path& module) { ASSERT_TRUE(os::write_file(module, "#!/bin/sh\n")); },
       "file too short", true},
      {"no entry point",
       [](const std::filesystem::path& module) { std::filesystem::create_symlink(loaded_library(), module); },
       "undefined symbol: korvalent_web_engine_module", false},
      {"another version",
       [](const std::filesystem::path& module) {
         std::filesystem::create_symlink(testing::built("korvalent_other_version_webview"), module);
       },
       other_version, true},
  };
  for (const auto& c : cases) {
    testing::TempDir folder;
    const auto module = folder.path() / kWebEngineModuleFile;
    c.place(module);
    auto engine = open_web_engine(folder.path(), std::make_shared<const Assets>());
    ASSERT_FALSE(engine) << c.name;
    EXPECT_NE(engine.error().find(c.says), std::string::npos) << c.name << ": " << engine.error();
    if (c.names_the_module) {
      EXPECT_EQ(engine.error().rfind(module.string(), 0), 0u) << c.name << ": " << engine.error();
    }
  }
}

TEST(GtkWebEngine, TheBuildsModuleBesideTheProgramMakesAnEngine) {
  auto folder = os::executable_dir();
  ASSERT_TRUE(folder);
  auto engine = open_web_engine(*folder, std::make_shared<const Assets>());
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_TRUE(*engine);
}

}  // namespace
}  // namespace korvalent::gui_testing
