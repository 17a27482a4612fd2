/*
 * Computes SHA-256 with libsodium, as raw bytes or as hex.
 */
#include "platform/crypto/sha256.h"

#include <sodium.h>

namespace korvalent::crypto {

std::string sha256(std::string_view bytes) {
  std::string digest(crypto_hash_sha256_BYTES, '\0');
  crypto_hash_sha256(reinterpret_cast<unsigned char*>(digest.data()),
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return digest;
}

std::string sha256_hex(std::string_view bytes) {
  const std::string digest = sha256(bytes);
  // Two hex digits per byte plus room for the NUL sodium_bin2hex writes, so 32 bytes give 64
  // digits.
  std::string hex(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(digest.data()), digest.size());
  hex.pop_back();  // the terminating NUL sodium writes
  return hex;
}

}  // namespace korvalent::crypto
