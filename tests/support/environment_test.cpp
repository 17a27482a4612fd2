#include "support/environment.h"

#include <gtest/gtest.h>

#include <fstream>

namespace korvalent::testing {

// The window tests read /proc/<pid>/stat of processes that may end between
// the open and the read, which then fails. A folder opens as a file and
// fails every read in the same way.
TEST(TestSupportSlurp, AFileWhoseReadFailsReadsAsMissing) {
  TestEnvironment env;
  EXPECT_EQ(slurp(env.home()), "");
  EXPECT_EQ(slurp(env.home() / "absent"), "");
  std::ofstream(env.home() / "present") << "text\n";
  EXPECT_EQ(slurp(env.home() / "present"), "text\n");
}

}  // namespace korvalent::testing
