#include "platform/crypto/random.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

#include "platform/text/base64url.h"

namespace korvalent::crypto {

std::string random_base64url(std::size_t bytes) {
  // Idempotent and thread-safe; without it there is no trustworthy source.
  if (sodium_init() < 0) {
    std::fprintf(stderr, "Korvalent could not initialise its random source\n");
    std::abort();
  }
  if (bytes == 0) return {};
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  std::string encoded = text::base64url_encode(raw);
  sodium_memzero(raw.data(), raw.size());
  return encoded;
}

}  // namespace korvalent::crypto
