// Access tokens from the token endpoint: the payload decoder and the three
// claim readers, with the claims under the default API origin.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "openai/claims.h"
#include "platform/text/base64url.h"

using namespace korvalent;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view token(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view origin = "https://api.openai.com";
  auto payload = korvalent::openai::decode_jwt_payload(token);
  if (payload) {
    // Strict decoding accepts each payload in one spelling only.
    size_t first = token.find('.');
    std::string_view middle = token.substr(first + 1, token.rfind('.') - first - 1);
    auto bytes = text::base64url_decode(middle);
    FUZZ_CHECK(bytes && text::base64url_encode(*bytes) == middle);
  }
  auto email = korvalent::openai::openai_codex_email(token, origin);
  FUZZ_CHECK(!email || !email->empty());
  (void)korvalent::openai::openai_codex_account_id(token, origin);
  auto name = korvalent::openai::openai_codex_profile_name(token, email, origin);
  // A name is the e-mail when there is one, else an id form.
  FUZZ_CHECK(!email || (name && *name == *email));
  FUZZ_CHECK(!name || email || name->starts_with("id-"));
  return 0;
}
