/*
 * Checks how the environment readers treat a variable that is missing, empty, relative or
 * absolute. Each table row sets KORVALENT_ENVIRONMENT_TEST through a ScopedEnv for one loop pass,
 * then compares the result of env or env_path with the expected value.
 */
#include <gtest/gtest.h>

#include "platform/os/environment.h"
#include "support/environment.h"

namespace korvalent::os {
namespace {

TEST(Environment, UnsetAndEmptyAreBothAbsent) {
  struct Row {
    const char* name;
    std::optional<std::string> set;
    std::optional<std::string> read;
  };
  const Row rows[] = {
      {"unset", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt},
      {"a value", "/home/someone", "/home/someone"},
      {"blanks are a value, kept as they are", "  ", "  "},
  };
  for (const auto& row : rows) {
    // The ScopedEnv lives only for this pass, so each row starts from its own setting, and a
    // nullopt row stands for the variable being unset.
    testing::ScopedEnv variable("KORVALENT_ENVIRONMENT_TEST", row.set);
    EXPECT_EQ(env("KORVALENT_ENVIRONMENT_TEST"), row.read) << row.name;
  }
}

TEST(Environment, APathIsTakenOnlyWhenAbsolute) {
  struct Row {
    const char* name;
    std::optional<std::string> set;
    std::optional<std::filesystem::path> read;
  };
  // "." counts as relative too, so even a path naming the current folder is refused.
  const Row rows[] = {
      {"unset", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt},
      {"relative", "run/user/1000", std::nullopt},
      {"dot", ".", std::nullopt},
      {"absolute", "/run/user/1000", "/run/user/1000"},
  };
  for (const auto& row : rows) {
    testing::ScopedEnv variable("KORVALENT_ENVIRONMENT_TEST", row.set);
    EXPECT_EQ(env_path("KORVALENT_ENVIRONMENT_TEST"), row.read) << row.name;
  }
}

}  // namespace
}  // namespace korvalent::os
