// The request target the loopback listener receives from the browser.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "browser_pairing/callback.h"
#include "check.h"
#include "platform/text/form.h"
#include "platform/text/utf8.h"

using namespace korvalent;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view target(reinterpret_cast<const char*>(data), size);
  auto outcome = browser_pairing::classify_callback(target, "s7a9e");
  if (auto* paired = std::get_if<browser_pairing::Paired>(&outcome)) {
    // A usable answer carries a token and a workspace, already trimmed.
    FUZZ_CHECK(!paired->pairing_token.empty() && !paired->workspace_id.empty());
    FUZZ_CHECK(text::trim(paired->pairing_token) == paired->pairing_token);
    FUZZ_CHECK(text::trim(paired->workspace_label) == paired->workspace_label);
  }
  if (auto value = text::query_value(target, "state")) FUZZ_CHECK(text::is_valid_utf8(*value));
  return 0;
}
