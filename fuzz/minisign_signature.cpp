// A release signature file (its base64 text) checked against a fixed archive
// and a fixed public key; seeds are real signatures of that archive.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "desktop_update/minisign.h"

using namespace korvalent;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto key = desktop_update::decode_public_key(
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMjU5NzdFRjZDQzMzNUY5NApSV1NVWHpQTTluNlhKWWFKTlRVVWJiUGNxL1lYK3VYS1duN25nS3Fjc2tnQmZHY2VUSEVMMEoyaQo=");
  FUZZ_CHECK(key);
  (void)desktop_update::verify_signature(crypto::bytes_of("a release archive\n"),
                                         std::string_view(reinterpret_cast<const char*>(data), size), *key);
  return 0;
}
