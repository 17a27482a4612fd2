#pragma once
// A window shell without windows, for the command-line modes (--uninstall,
// --update): it answers paths as the desktop backend does and needs no
// display; every window and menu-bar operation fails, and its loop only waits
// to be quit (a restart asked of a loop never run does nothing).
#include <memory>

#include "platform/shell.h"

namespace korvalent::platform {

std::unique_ptr<Shell> make_headless_shell();

}  // namespace korvalent::platform
