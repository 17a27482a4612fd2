// The release manifest the update endpoint answers with, and the asset it
// names for a platform.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "desktop_update/manifest.h"
#include "platform/json.h"

using namespace korvalent;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Json json = Json::parse(std::string_view(reinterpret_cast<const char*>(data), size), nullptr, false);
  if (json.is_discarded()) return 0;
  auto manifest = desktop_update::parse_release_manifest(json);
  if (!manifest) {
    FUZZ_CHECK(!manifest.error().empty());
    return 0;
  }
  (void)desktop_update::select_asset(*manifest, {"linux-x86_64", "linux"});
  return 0;
}
