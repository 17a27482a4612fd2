/*
 * Wraps libsodium for release checks: constant-time comparison, strict base64 decoding, Ed25519
 * verification and BLAKE2b-512 hashing. Hashing is done in one call or streamed through
 * Blake2b512, whose hash state sits behind a pointer so the header needs no libsodium include.
 * Each entry point that needs the library calls ready first.
 */
#include "platform/crypto/signatures.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

namespace korvalent::crypto {
namespace {

const unsigned char* data_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

void ready() {
  // Idempotent and thread-safe; verification must not run on a half-set-up library.
  if (sodium_init() < 0) {
    std::fprintf(stderr, "Korvalent could not initialise its crypto library\n");
    std::abort();
  }
}

}  // namespace

bool same_secret(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  return sodium_memcmp(data_of(given), data_of(expected), given.size()) == 0;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Three bytes per four characters, plus slack, is enough room for any decoded output.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // end receives where parsing stopped. Anything short of the whole text, such as trailing spaces
  // or stray characters, is refused even when sodium reports success.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

bool ed25519_verify(std::string_view signature, Bytes message, std::string_view public_key) {
  ready();
  // The library reads fixed sizes from both pointers, so any other length is refused before it is
  // called.
  if (signature.size() != crypto_sign_BYTES || public_key.size() != crypto_sign_PUBLICKEYBYTES) return false;
  return crypto_sign_verify_detached(data_of(signature), message.data(), message.size(), data_of(public_key)) == 0;
}

std::string blake2b_512(Bytes message) {
  ready();
  // crypto_generichash_BYTES_MAX is 64 bytes, the 512-bit output.
  std::string digest(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(), message.data(), message.size(),
                     nullptr, 0);
  return digest;
}

struct Blake2b512::State {
  crypto_generichash_state hash;
};

Blake2b512::Blake2b512() : state_(std::make_unique<State>()) {
  ready();
  // Started with no key and the 64-byte output length that finish uses again.
  crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}
Blake2b512::~Blake2b512() = default;
Blake2b512::Blake2b512(Blake2b512&&) noexcept = default;
Blake2b512& Blake2b512::operator=(Blake2b512&&) noexcept = default;

void Blake2b512::update(Bytes piece) { crypto_generichash_update(&state_->hash, piece.data(), piece.size()); }

std::string Blake2b512::finish() {
  std::string digest(crypto_generichash_BYTES_MAX, '\0');
  // The final call uses the same length as the init.
  crypto_generichash_final(&state_->hash, reinterpret_cast<unsigned char*>(digest.data()), digest.size());
  return digest;
}

}  // namespace korvalent::crypto
