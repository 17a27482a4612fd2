// The gateway program's checkpoints.json, and its "updatedAt" time on its own.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "gateway/state_files.h"

using namespace korvalent;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // A fixed clock keeps every run of an input the same: 2026-01-01T00:00:00Z.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1767225600));
  auto checkpoints = korvalent::gateway::parse_gateway_checkpoints(text, now);
  if (checkpoints.age) FUZZ_CHECK(checkpoints.age->count() >= 0 && checkpoints.health_state);
  if (auto age = korvalent::gateway::updated_at_age(text, now)) FUZZ_CHECK(age->count() >= 0);
  return 0;
}
