// Compiled into each test program with KORVALENT_BUILT_TARGETS, its list of
// {"target", "path"} pairs, and KORVALENT_ARTIFACTS_DIR.
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "support/build_paths.h"

namespace korvalent::testing {

std::filesystem::path built(const char* target) {
  static constexpr std::pair<std::string_view, std::string_view> kBuilt[] = {KORVALENT_BUILT_TARGETS};
  for (const auto& [name, path] : kBuilt)
    if (name == target) return std::filesystem::path(path);
  throw std::invalid_argument(std::string("this test program was not built with ") + target);
}

std::filesystem::path artifacts_dir() { return KORVALENT_ARTIFACTS_DIR; }

}  // namespace korvalent::testing
