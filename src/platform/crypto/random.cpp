#include "platform/crypto/random.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

#include "platform/text/base64url.h"

namespace korvalent::crypto {

namespace {

// Random bytes in the form encode gives them, the raw bytes wiped after.
std::string random_encoded(std::size_t bytes, std::string (*encode)(std::string_view)) {
  // Idempotent and thread-safe; without it there is no trustworthy source.
  if (sodium_init() < 0) {
    std::fprintf(stderr, "Korvalent could not initialise its random source\n");
    std::abort();
  }
  if (bytes == 0) return {};
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  std::string encoded = encode(raw);
  sodium_memzero(raw.data(), raw.size());
  return encoded;
}

std::string hex(std::string_view raw) {
  std::string out(raw.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  out.pop_back();
  return out;
}

}  // namespace

std::string random_base64url(std::size_t bytes) { return random_encoded(bytes, text::base64url_encode); }

std::string random_hex(std::size_t bytes) { return random_encoded(bytes, hex); }

}  // namespace korvalent::crypto
