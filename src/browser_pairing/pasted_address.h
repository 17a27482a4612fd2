#pragma once
// The address a browser on another device ended on, pasted by the person:
// that browser could not reach this computer's listener, so the person
// brings its answer over by hand. It counts only when it names this
// attempt's listener exactly; its target then goes through classify_callback
// as a request's does.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace korvalent::browser_pairing {

// The request target (path and query) of a pasted address that leads to
// http://127.0.0.1:<port>/; otherwise the one line that says why not.
[[nodiscard]] Result<std::string> pasted_callback_target(std::string_view pasted, uint16_t port);

}  // namespace korvalent::browser_pairing
