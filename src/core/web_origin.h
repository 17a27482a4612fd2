#pragma once
// The product web origin the app talks to.
#include <string>

namespace korvalent::core {

// The product web origin without a trailing "/"; KORVALENT_DESKTOP_APP_URL
// overrides the built-in one.
std::string app_base_url();

}  // namespace korvalent::core
