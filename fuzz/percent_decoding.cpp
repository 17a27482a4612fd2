// Form-urlencoded decoding of the callback's names and values.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "platform/text/form.h"
#include "platform/text/utf8.h"

using namespace korvalent;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view encoded(reinterpret_cast<const char*>(data), size);
  std::string decoded = text::percent_decode(encoded);
  FUZZ_CHECK(text::is_valid_utf8(decoded));
  // Each input byte yields at most one replacement character (3 bytes).
  FUZZ_CHECK(decoded.size() <= 3 * encoded.size());
  // Text with nothing to decode passes through unchanged.
  if (encoded.find_first_of("%+") == std::string_view::npos && text::is_valid_utf8(encoded))
    FUZZ_CHECK(decoded == encoded);
  return 0;
}
