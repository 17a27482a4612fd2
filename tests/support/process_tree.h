#pragma once
// Which processes a test started, read from /proc: a test finds its own
// windows and processes through them, never the first one with a matching
// name, and ends only once they are gone.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace korvalent::testing {

// The parent of process pid; nothing once it has ended.
std::optional<uint32_t> parent_of(uint32_t pid);

// Whether pid is ancestor itself or was started, directly or not, by it and
// is still among its descendants (one whose parent ended is not).
bool descends_from(uint32_t pid, uint32_t ancestor);

// Every running descendant of pid, children first.
std::vector<uint32_t> descendants_of(uint32_t pid);

// Whether the process has ended: gone, or a zombie waiting for its parent.
bool has_ended(uint32_t pid);

// Waits until every one of pids has ended; false when one still runs after limit.
bool all_end(const std::vector<uint32_t>& pids, std::chrono::milliseconds limit);

}  // namespace korvalent::testing
