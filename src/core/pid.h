#pragma once
// Process ids: as the pid files hold them, and whether one is alive.
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvalent::core {

// A process id written as text, as in the pid files: decimal digits with
// surrounding white space.
std::optional<uint32_t> parse_pid(std::string_view text);

// True when the process is alive and may be signalled (`kill -0`); an id that
// is no valid process id is never asked about.
bool process_running(uint32_t pid);

}  // namespace korvalent::core
