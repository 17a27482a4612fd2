/*
 * A table test of resolve_status, the function that turns one StatusInputs value into an
 * AgentComputerStatus without touching the disk. Reading the rows, the inputs are in this order:
 * health word, report age, paired, turned off, running, engine probe. The rows show the priority.
 * An unpaired gateway reads as not set up before the turned-off switch is checked. The switch then
 * outranks a running gateway, and a gateway that is not running is offline. Only after those does
 * the health word decide.
 */
#include <gtest/gtest.h>

#include "agent_computer_status/status.h"

namespace korvalent::agent_computer_status {
namespace {

using namespace std::chrono_literals;
using S = agent_computer_status::AgentComputerStatus;
using D = DockerProbe;

// One case. Its name is printed when the expectation fails.
struct Row {
  const char* name;
  StatusInputs inputs;
  S expected;
};

// A gateway that is paired, not turned off and running, so only the health word, the report age
// and the engine probe vary.
StatusInputs running(std::optional<std::string> health, std::optional<std::chrono::system_clock::duration> age,
                     D docker = D::Undetermined) {
  return StatusInputs{std::move(health), age, true, false, true, docker};
}

// The rows pin these rules. Online counts as fresh up to exactly 60 s, and 60 s plus a nanosecond
// is already stale. A missing age is never fresh. The word is trimmed of surrounding whitespace
// but matched case-sensitively. Offline, degraded and reconnecting all read as connecting whatever
// their age. An empty or unknown word is not reporting. The engine being down only shows when the
// gateway is online and fresh.
TEST(ResolveStatus, FirstMatchingRowWins) {
  const Row rows[] = {
      {"never paired, even when turned off and running", {"online", 1s, false, true, true, D::Up}, S::NotSetUp},
      {"turned off outranks a running gateway", {"online", 1s, true, true, true, D::Up}, S::TurnedOff},
      {"turned off and not running", {std::nullopt, std::nullopt, true, true, false, D::Undetermined}, S::TurnedOff},
      {"paired, not running", {"online", 1s, true, false, false, D::Up}, S::Offline},
      {"running without checkpoints", running(std::nullopt, std::nullopt), S::Connecting},
      {"online, fresh", running("online", 5s), S::Connected},
      {"online, exactly 60 s", running("online", 60s), S::Connected},
      {"online, 60 s and a nanosecond", running("online", 60s + 1ns), S::NotReporting},
      {"online, 61 s", running("online", 61s), S::NotReporting},
      {"online, age unusable (future or unparseable)", running("online", std::nullopt), S::NotReporting},
      {"online with spaces around it", running("  online\n", 0s), S::Connected},
      {"online in upper case", running("ONLINE", 1s), S::NotReporting},
      {"online, engine down", running("online", 1s, D::Down), S::ConnectedNoDocker},
      {"online, engine up", running("online", 1s, D::Up), S::Connected},
      {"online, engine undetermined", running("online", 1s, D::Undetermined), S::Connected},
      {"stale online with the engine down", running("online", 90s, D::Down), S::NotReporting},
      {"offline", running("offline", 1s), S::Connecting},
      {"degraded, no age", running("degraded", std::nullopt), S::Connecting},
      {"reconnecting, old", running(" reconnecting ", 3600s), S::Connecting},
      {"empty health word", running("", 1s), S::NotReporting},
      {"unknown word", running("starting", 1s), S::NotReporting},
  };
  // Every row is checked even after one fails, and the row's name says which.
  for (const auto& row : rows) {
    EXPECT_EQ(resolve_status(row.inputs), row.expected) << row.name;
  }
}

}  // namespace
}  // namespace korvalent::agent_computer_status
