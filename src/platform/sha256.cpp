/*
 * Hashes bytes with libsodium's SHA-256, answering the 32 raw digest bytes rather than hex.
 */
#include "platform/sha256.h"

#include <sodium.h>

namespace korvalent::platform {

std::string sha256(std::string_view bytes) {
  // Sized in advance so the hash is written in place.
  std::string digest(crypto_hash_sha256_BYTES, '\0');
  crypto_hash_sha256(reinterpret_cast<unsigned char*>(digest.data()),
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return digest;
}

}  // namespace korvalent::platform
