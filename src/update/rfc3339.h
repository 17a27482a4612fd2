#pragma once
// Date-time text in RFC 3339 form ("2026-12-16T10:56:37Z", "…T10:56:37.5+01:00").
#include <string_view>

#include "platform/result.h"

namespace korvalent::desktop_update {

// Fails with what is wrong ("the 'month' component is out of range").
Status check_rfc3339(std::string_view text);

}  // namespace korvalent::desktop_update
