// Date-time texts in RFC 3339 form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "update/rfc3339.h"

using namespace korvalent;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto checked = desktop_update::check_rfc3339(std::string_view(reinterpret_cast<const char*>(data), size));
  // Every rejected text must carry a non-empty error; nothing more is checked for accepted texts.
  if (!checked) FUZZ_CHECK(!checked.error().empty());
  return 0;
}
