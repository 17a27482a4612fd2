#pragma once
// base64url without padding (RFC 4648 §5), as tokens and PKCE values use it.
#include <optional>
#include <string>
#include <string_view>

namespace korvalent::text {

std::string base64url_encode(std::string_view bytes);

// Strict: a "=" anywhere, a character outside the alphabet, a length that
// cannot be base64 or non-zero leftover bits in the last character give
// nothing.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace korvalent::text
