#pragma once
// Release signatures in the minisign format: the public key as the build
// setting gives it (base64 of the two-line key file), signature files made
// with the legacy or the pre-hashed algorithm, and the trusted comment's own
// signature.
#include <string>
#include <string_view>

#include "platform/crypto.h"
#include "platform/result.h"

namespace korvalent::desktop_update {

struct MinisignPublicKey {
  std::string key_id;  // 8 bytes, as stored
  std::string key;     // Ed25519, 32 bytes
};

// Fails with "failed to decode public key: <reason>".
Result<MinisignPublicKey> decode_public_key(std::string_view setting);

// Verifies data against the base64 text of a signature file.
Status verify_signature(crypto::Bytes data, std::string_view signature_base64, const MinisignPublicKey& key);

}  // namespace korvalent::desktop_update
