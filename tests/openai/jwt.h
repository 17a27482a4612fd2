#pragma once
// Access tokens for tests: a JWT with the given payload and no signature.
#include <string>

#include "platform/json.h"
#include "platform/text/base64url.h"

namespace korvalent::testing {

inline std::string base64url(const std::string& bytes) { return text::base64url_encode(bytes); }

inline std::string unsigned_jwt(const Json& payload) {
  return base64url(R"({"alg":"none"})") + "." + base64url(payload.dump()) + ".";
}

}  // namespace korvalent::testing
