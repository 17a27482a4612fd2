#pragma once
#include <cstddef>
#include <functional>

namespace korvalent {

// Starts an unnamed, detached thread. A thread that cannot be started ends the
// process with "failed to spawn thread".
void spawn_detached(std::function<void()> body);

// Runs body on a fresh thread with the given stack size and waits for it.
// Returns false when that thread cannot be started.
bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

}  // namespace korvalent
