// The minisign public key as the build setting gives it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "desktop_update/minisign.h"

using namespace korvalent;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto key = desktop_update::decode_public_key(std::string_view(reinterpret_cast<const char*>(data), size));
  if (key) FUZZ_CHECK(key->key_id.size() == 8 && key->key.size() == 32);
  return 0;
}
