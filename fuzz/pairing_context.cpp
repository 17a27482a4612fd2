// pairing-context.json as the app reads it back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gateway/state_files.h"

using namespace korvalent;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)korvalent::gateway::parse_pairing_context(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
