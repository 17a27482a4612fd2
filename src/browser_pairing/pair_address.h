#pragma once
// The address of the product's pairing page, carrying where to come back to,
// the attempt's state value and this computer's name.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace korvalent::browser_pairing {

// origin + "/desktop/pair" with callback, state and name appended to its
// query. An origin that does not make a URL gives the parser's error text.
[[nodiscard]] Result<std::string> pairing_address(const std::string& origin, uint16_t port, std::string_view state,
                                                  std::string_view name);

}  // namespace korvalent::browser_pairing
