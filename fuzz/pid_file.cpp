// gateway.pid and desktop-shell.pid as they are read back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "core/pid.h"

using namespace korvalent;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto pid = korvalent::core::parse_pid(std::string_view(reinterpret_cast<const char*>(data), size));
  // What the app writes for an id reads back as that id.
  if (pid) FUZZ_CHECK(korvalent::core::parse_pid(std::to_string(*pid)) == pid);
  return 0;
}
