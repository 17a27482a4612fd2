#pragma once
// Values from the operating system's secure random source.
#include <cstddef>
#include <string>

namespace korvalent::crypto {

// `bytes` random bytes as unpadded base64url (32 bytes give 43 characters).
std::string random_base64url(std::size_t bytes);

// `bytes` random bytes as lower-case hexadecimal (16 bytes give 32 characters).
std::string random_hex(std::size_t bytes);

}  // namespace korvalent::crypto
