#pragma once
#include <string>
#include <string_view>

namespace korvalent::crypto {

// The 32 raw bytes of the SHA-256 digest of bytes.
std::string sha256(std::string_view bytes);

// The same digest as 64 lowercase hex digits, as other programs name files
// after it.
std::string sha256_hex(std::string_view bytes);

}  // namespace korvalent::crypto
