// Date-time texts in both grammars: the release manifest's RFC 3339 and the
// gateway's health stamp.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "platform/text/date_time.h"

using namespace korvalent;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto grammar : {text::DateTimeGrammar::Rfc3339, text::DateTimeGrammar::GatewayStamp}) {
    auto seconds = text::read_date_time(text, grammar);
    if (!seconds) FUZZ_CHECK(!seconds.error().empty());
  }
  return 0;
}
