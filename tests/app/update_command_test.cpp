// --update from a copy that is not an installed app (this test program, run
// from the build folder): refused in the install site's own words, before any
// server is asked. The outcomes of an installed copy are in
// tests/desktop_update/installed/update_command_test.cpp.
#include "app/update_command.h"

#include <gtest/gtest.h>

#include "desktop_update/fake_update_service.h"
#include "support/launch_fixture.h"

namespace korvalent::app {
namespace {

class UpdateCommandHere : public testing::FakeGatewayTest {};

TEST_F(UpdateCommandHere, ANotInstalledCopyIsRefusedForBothModes) {
  testing::FakeUpdateService service(env.home() / "events.log");
  service.serve(app);
  service.checks = {std::optional<desktop_update::OfferedUpdate>(
      desktop_update::OfferedUpdate{"9.9.9", std::nullopt, "https://releases.test/a.tar.gz", "c2ln"})};
  const std::string refused =
      "Korvalent cannot update itself (not_an_installed_app): This copy is not an installed application, so there "
      "is nothing to replace.\n";
  for (bool check_only : {false, true}) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    EXPECT_EQ(update_from_terminal(app, {.mode = CommandLine::Mode::Update, .check_only = check_only},
                                   {.out = out, .err = err}),
              1);
    EXPECT_EQ(std::ftell(out), 0) << "something was said on standard output";
    std::rewind(err);
    char line[512] = "";
    EXPECT_NE(std::fgets(line, sizeof line, err), nullptr);
    EXPECT_EQ(std::string(line), refused) << "check only: " << check_only;
    std::fclose(out);
    std::fclose(err);
  }
  EXPECT_EQ(service.count("check"), 0);
}

}  // namespace
}  // namespace korvalent::app
