#pragma once
// Release signatures in the minisign format: the public key as the build
// setting gives it (base64 of the two-line key file), signature files made
// with the legacy or the pre-hashed algorithm, and the trusted comment's own
// signature.
#include <string>
#include <string_view>

#include "platform/crypto/signatures.h"
#include "platform/result.h"

namespace korvalent::desktop_update {

struct MinisignPublicKey {
  std::string key_id;  // 8 bytes, as stored
  std::string key;     // Ed25519, 32 bytes
};

// Fails with "failed to decode public key: <reason>".
[[nodiscard]] Result<MinisignPublicKey> decode_public_key(std::string_view setting);

// A signature file, decoded and made by the trusted key.
struct MinisignSignature {
  // "ED" signs the BLAKE2b-512 digest of the file; legacy "Ed" the file itself.
  bool prehashed = true;
  std::string signature;  // Ed25519, 64 bytes
  std::string trusted_comment;
  std::string comment_signature;  // of signature + trusted_comment
};

// Decodes the base64 text of a signature file and checks it names the key;
// nothing of the signed data is needed yet.
[[nodiscard]] Result<MinisignSignature> read_signature(std::string_view signature_base64, const MinisignPublicKey& key);

// Checks the signature over `message`: the data's BLAKE2b-512 digest for a
// prehashed signature, the data itself for a legacy one. Then the trusted comment.
[[nodiscard]] Status check_signature(const MinisignSignature& signature, crypto::Bytes message,
                                     const MinisignPublicKey& key);

// Both steps over data in memory.
[[nodiscard]] Status verify_signature(crypto::Bytes data, std::string_view signature_base64,
                                      const MinisignPublicKey& key);

}  // namespace korvalent::desktop_update
