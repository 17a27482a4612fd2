// The gateway program's identity.json.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "gateway/state_files.h"
#include "platform/text/utf8.h"

using namespace korvalent;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto id = korvalent::gateway::parse_gateway_identity(std::string_view(reinterpret_cast<const char*>(data), size));
  // Any identity the parser accepts must be non-empty and already trimmed; a rejected file is no
  // finding.
  if (id) FUZZ_CHECK(!id->empty() && text::trim(*id) == *id);
  return 0;
}
