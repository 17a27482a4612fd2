// Whether start.meta.json names this process when the app releases it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "check.h"
#include "core/instance_lock.h"

using namespace korvalent;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < sizeof(uint32_t)) return 0;
  uint32_t pid = 0;
  std::memcpy(&pid, data, sizeof(pid));
  std::string content(reinterpret_cast<const char*>(data) + sizeof(pid), size - sizeof(pid));
  bool names = korvalent::core::start_metadata_names(content, pid);
  // A file that names the process still does when more follows a line break.
  if (names) FUZZ_CHECK(korvalent::core::start_metadata_names(content + "\n}\n", pid));
  // The key as the app writes it, at the end of any text, names the process.
  FUZZ_CHECK(korvalent::core::start_metadata_names(content + "\"starter_pid\": " + std::to_string(pid), pid));
  return 0;
}
