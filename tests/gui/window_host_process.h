#pragma once
// The window host a process has started, found through its children.
#include <cstdint>
#include <optional>

namespace korvalent::gui_testing {

// The running window host among the children of pid (a host that has ended
// and waits to be reaped does not count).
std::optional<uint32_t> window_host_of(uint32_t pid);

}  // namespace korvalent::gui_testing
