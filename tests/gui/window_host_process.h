#pragma once
// The window host a process has started, and what /proc shows of processes:
// their children and their open descriptors.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvalent::gui_testing {

// The running window host among the children of pid (a host that has ended
// and waits to be reaped does not count).
std::optional<uint32_t> window_host_of(uint32_t pid);

// The children of pid, running or ended and not yet reaped.
std::vector<uint32_t> children_of(uint32_t pid);

// Its children, their children, and so on.
std::vector<uint32_t> descendants_of(uint32_t pid);

// The file name of the program pid runs ("WebKitWebProcess"); empty when it
// has ended.
std::string program_of(uint32_t pid);

// Each open descriptor of pid with what it names ("socket:[123]",
// "pipe:[45]", a path), as /proc/<pid>/fd shows them; nothing when they
// cannot be read.
std::optional<std::map<int, std::string>> descriptors_of(uint32_t pid);

}  // namespace korvalent::gui_testing
