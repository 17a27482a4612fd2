#pragma once
// The Linux window shell: GTK 3 windows with WebKitGTK 4.1 webviews and an
// Ayatana AppIndicator menu-bar item. This header names no toolkit type.
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/shell.h"

namespace korvalent::platform {

// Opens the display (an error text when there is none) and answers a shell
// that serves `assets` (path inside the build's assets -> bytes) under its own
// scheme and host. Call it on the thread that will run the loop.
[[nodiscard]] Result<std::unique_ptr<Shell>> make_gtk_shell(std::map<std::string, std::string_view> assets);

}  // namespace korvalent::platform
