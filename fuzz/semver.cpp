// Semantic versions from release manifests: two per input, split at the first
// line break, so their ordering is fuzzed too.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "desktop_update/semver.h"

using namespace korvalent;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t split = text.find('\n');
  auto first = desktop_update::parse_semver(text.substr(0, split));
  if (!first || split == std::string_view::npos) return 0;
  FUZZ_CHECK(*first == *first);
  auto second = desktop_update::parse_semver(text.substr(split + 1));
  if (!second) return 0;
  // The order is antisymmetric.
  FUZZ_CHECK((*first <=> *second) == (0 <=> (*second <=> *first)));
  return 0;
}
