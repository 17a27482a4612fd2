#include <gtest/gtest.h>

#include "platform/os/files.h"
#include "platform/os/process.h"
#include "support/build_paths.h"
#include "support/environment.h"

namespace korvalent::platform {
namespace {

// After the bundle was exchanged under the running process, the restart
// starts the executable now at the bundle path, not the replaced one.
TEST(ShellRestart, StartsTheExecutableAtTheBundlePath) {
  testing::TempDir temp;
  auto bundle = temp.path() / "Applications" / "Korvalent.app";
  auto update = temp.path() / "update" / "Korvalent.app";
  std::filesystem::create_directories(bundle);
  std::filesystem::create_directories(update);
  std::filesystem::copy_file(testing::built("korvalent_restart_probe"), bundle / "korvalent-desktop");
  auto out = temp.path() / "ran.txt";
  ASSERT_TRUE(os::write_file(update / "korvalent-desktop", "#!/bin/sh\necho \"the new copy ran\" >\"$KORVALENT_RESTART_OUT\"\n"));
  std::filesystem::permissions(update / "korvalent-desktop", std::filesystem::perms::owner_all);

  auto ran = os::run({(bundle / "korvalent-desktop").string(),
                           {update.string()},
                           {{"KORVALENT_RESTART_OUT", out.string()}}});
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(testing::slurp(out), "the new copy ran\n");
  EXPECT_TRUE(ran->status.success()) << ran->status.describe();
}

}  // namespace
}  // namespace korvalent::platform
