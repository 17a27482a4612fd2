#pragma once
// Absolute-URL checks through a real URL parser, kept here so no subsystem
// depends on the parser's library.
#include <string>

#include "platform/result.h"

namespace korvalent::platform {

// Succeeds when text parses as an absolute URL of any scheme; otherwise the
// parser's own error text ("Bad hostname").
Status check_absolute_url(const std::string& text);

}  // namespace korvalent::platform
