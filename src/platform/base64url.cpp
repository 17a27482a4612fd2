#include "platform/base64url.h"

#include <sodium.h>

namespace korvalent::platform {
namespace {
constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
}

std::string base64url_encode(std::string_view bytes) {
  std::string encoded(sodium_base64_encoded_len(bytes.size(), kVariant), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), kVariant);
  encoded.resize(std::char_traits<char>::length(encoded.c_str()));
  return encoded;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  std::string decoded(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  // Without an end pointer, decoding fails unless every character was used:
  // nothing is skipped and nothing after an invalid character is ignored.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), text.data(), text.size(),
                        nullptr, &length, nullptr, kVariant) != 0)
    return std::nullopt;
  decoded.resize(length);
  return decoded;
}

}  // namespace korvalent::platform
