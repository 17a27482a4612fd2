#pragma once
// The signature primitives release verification needs, kept here so no
// subsystem depends on the crypto library.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvalent::crypto {

using Bytes = std::span<const std::uint8_t>;

inline Bytes bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Whether a secret given from outside equals the expected one. Every byte is
// compared whatever the first difference, so the time taken does not tell a
// guesser how much of a guess was right; only the lengths may differ in time.
bool same_secret(std::string_view given, std::string_view expected);

// Standard base64 with padding; none for anything else (white space included).
std::optional<std::string> base64_decode(std::string_view text);

// Ed25519 signature (64 bytes) of message under public_key (32 bytes).
bool ed25519_verify(std::string_view signature, Bytes message, std::string_view public_key);

// BLAKE2b with a 64-byte digest, no key.
std::string blake2b_512(Bytes message);

// The same digest over a message that arrives in pieces, so a large file is
// hashed as it is written instead of being read back.
class Blake2b512 {
 public:
  Blake2b512();
  ~Blake2b512();
  Blake2b512(Blake2b512&&) noexcept;
  Blake2b512& operator=(Blake2b512&&) noexcept;

  void update(Bytes piece);
  // The digest of every piece so far; the hasher is spent afterwards.
  std::string finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace korvalent::crypto
