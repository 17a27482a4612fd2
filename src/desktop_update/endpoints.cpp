/*
 * Checks updater endpoints for an https scheme unless insecure transport is allowed; an empty list
 * passes.
 */
#include "desktop_update/endpoints.h"

#include "platform/text/utf8.h"

namespace korvalent::desktop_update {

bool is_secure_url(std::string_view url) { return text::to_lower_ascii(url.substr(0, 8)) == "https://"; }

Status check_endpoint_security(const std::vector<std::string>& endpoints, bool allow_insecure_transport) {
  if (allow_insecure_transport) return {};
  for (const auto& endpoint : endpoints)
    if (!is_secure_url(endpoint)) return fail("The configured updater endpoint must use a secure protocol like `https`.");
  return {};
}

}  // namespace korvalent::desktop_update
