/*
 * A table test of parse_command_line. Each case gives an argument list and either the whole
 * CommandLine expected or the exact error text. The cases show these rules. At most one mode flag
 * may be given, and no flag means the default CommandLine. Each modifier needs its own mode:
 * --purge with --uninstall, --yes with --purge, --check with --update, --json with --status and
 * --no-browser with --pair. Flags may come in any order. Any other word, including a plain file
 * name, is an unknown option.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace korvalent::core {
namespace {

using Mode = app::CommandLine::Mode;

TEST(CommandLineOptions, EachModeAndEachMisuse) {
  struct Case {
    std::vector<std::string> args;
    // Either a parsed CommandLine or an error string; fail(...) builds the error side.
    Result<app::CommandLine> expected;
  } cases[] = {
      {{}, app::CommandLine{}},
      {{"--version"}, app::CommandLine{.mode = Mode::Version}},
      {{"--help"}, app::CommandLine{.mode = Mode::Help}},
      {{"-h"}, app::CommandLine{.mode = Mode::Help}},
      {{"--uninstall"}, app::CommandLine{.mode = Mode::Uninstall}},
      {{"--uninstall", "--purge"}, app::CommandLine{.mode = Mode::Uninstall, .purge = true}},
      {{"--purge", "--yes", "--uninstall"}, app::CommandLine{.mode = Mode::Uninstall, .purge = true, .yes = true}},
      {{"--update"}, app::CommandLine{.mode = Mode::Update}},
      {{"--check", "--update"}, app::CommandLine{.mode = Mode::Update, .check_only = true}},
      {{"--check"}, fail("--check goes with --update")},
      {{"--update", "--uninstall"}, fail("--version, --help, --uninstall, --status, --pair, --disconnect, --reconnect and --update go alone")},
      {{"--update", "--purge"}, fail("--purge and --yes go with --uninstall")},
      {{"--bogus"}, fail("unknown option '--bogus' (--help lists the options)")},
      {{"file.txt"}, fail("unknown option 'file.txt' (--help lists the options)")},
      {{"--version", "--help"}, fail("--version, --help, --uninstall, --status, --pair, --disconnect, --reconnect and --update go alone")},
      {{"--status"}, app::CommandLine{.mode = Mode::Status}},
      {{"--json", "--status"}, app::CommandLine{.mode = Mode::Status, .json = true}},
      {{"--pair"}, app::CommandLine{.mode = Mode::Pair}},
      {{"--pair", "--no-browser"}, app::CommandLine{.mode = Mode::Pair, .no_browser = true}},
      {{"--disconnect"}, app::CommandLine{.mode = Mode::Disconnect}},
      {{"--reconnect"}, app::CommandLine{.mode = Mode::Reconnect}},
      {{"--pair", "--status"}, fail("--version, --help, --uninstall, --status, --pair, --disconnect, --reconnect and --update go alone")},
      {{"--json"}, fail("--json goes with --status")},
      {{"--pair", "--json"}, fail("--json goes with --status")},
      {{"--status", "--no-browser"}, fail("--no-browser goes with --pair")},
      {{"--reconnect", "--purge"}, fail("--purge and --yes go with --uninstall")},
      {{"--status", "--check"}, fail("--check goes with --update")},
      {{"--purge"}, fail("--purge and --yes go with --uninstall")},
      {{"--uninstall", "--yes"}, fail("--yes goes with --purge")},
  };
  for (const auto& c : cases) {
    std::string shown;
    // The arguments joined with spaces, to name the case in failure messages.
    for (const auto& arg : c.args) shown += arg + " ";
    auto parsed = app::parse_command_line(c.args);
    // ASSERT ends the whole test on a mismatch. Reading error() or the fields from the wrong side
    // of either Result below would not be valid.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << shown << (parsed ? "" : parsed.error());
    if (!parsed) {
      EXPECT_EQ(parsed.error(), c.expected.error()) << shown;
      continue;
    }
    // Each field a case can set is compared on its own, so a failure names the field that differs.
    EXPECT_EQ(parsed->mode, c.expected->mode) << shown;
    EXPECT_EQ(parsed->purge, c.expected->purge) << shown;
    EXPECT_EQ(parsed->yes, c.expected->yes) << shown;
    EXPECT_EQ(parsed->json, c.expected->json) << shown;
    EXPECT_EQ(parsed->no_browser, c.expected->no_browser) << shown;
    EXPECT_EQ(parsed->check_only, c.expected->check_only) << shown;
  }
}

}  // namespace
}  // namespace korvalent::core
