#pragma once
#include <string>
#include <string_view>

namespace korvalent::window {

// The desktop bridge injected into the main window's page, with the platform
// text filled into its one hole.
std::string bridge_script(std::string_view platform);

// "macos" on macOS, "linux" here.
std::string_view platform_text();

}  // namespace korvalent::window
