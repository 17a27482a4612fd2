#pragma once
// The transport rule for release manifests and archives: https only, unless the
// build allows plain http (for a local release server).
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace korvalent::desktop_update {

bool is_secure_url(std::string_view url);

// Refuses an endpoint list holding a plain-http address, unless allowed.
[[nodiscard]] Status check_endpoint_security(const std::vector<std::string>& endpoints, bool allow_insecure_transport);

}  // namespace korvalent::desktop_update
