#include "platform/text/base64url.h"

#include <sodium.h>

#include <algorithm>

namespace korvalent::text {
namespace {
constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

bool in_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}
}  // namespace

std::string base64url_encode(std::string_view bytes) {
  std::string encoded(sodium_base64_encoded_len(bytes.size(), kVariant), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), kVariant);
  encoded.resize(std::char_traits<char>::length(encoded.c_str()));
  return encoded;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  // libsodium's decoder takes some bytes above 0x7f for alphabet characters.
  if (!std::all_of(text.begin(), text.end(), in_alphabet)) return std::nullopt;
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

}  // namespace korvalent::text
