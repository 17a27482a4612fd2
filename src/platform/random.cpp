/*
 * Makes random tokens: libsodium fills a buffer, which is encoded as unpadded URL-safe base64 and
 * then wiped.
 */
#include "platform/random.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace korvalent::platform {

std::string random_base64url(std::size_t bytes) {
  // Idempotent and thread-safe; without it there is no trustworthy source.
  if (sodium_init() < 0) {
    std::fprintf(stderr, "Korvalent could not initialise its random source\n");
    std::abort();
  }
  // Zero bytes answers an empty string without touching the encoder.
  if (bytes == 0) return {};
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // This length counts the terminating NUL, so 32 bytes give 44 here and 43 after the resize
  // below.
  std::string encoded(sodium_base64_encoded_len(raw.size(), variant), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), raw.data(), raw.size(), variant);
  encoded.resize(std::char_traits<char>::length(encoded.c_str()));
  sodium_memzero(raw.data(), raw.size());
  return encoded;
}

}  // namespace korvalent::platform
