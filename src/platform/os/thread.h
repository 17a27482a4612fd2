#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace korvalent::os {

// Starts an unnamed, detached thread. A thread that cannot be started ends the
// process with "failed to spawn thread".
void spawn_detached(std::function<void()> body);

// Runs body on a detached thread and waits at most `limit` for its value.
// Nothing after the limit: the thread finishes by itself and its value is
// dropped.
template <class T>
std::optional<T> call_within(std::chrono::milliseconds limit, std::function<T()> body) {
  auto promise = std::make_shared<std::promise<T>>();
  auto outcome = promise->get_future();
  spawn_detached([promise, body = std::move(body)] { promise->set_value(body()); });
  if (outcome.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return outcome.get();
}

// Runs body on a fresh thread with the given stack size and waits for it.
// Returns false when that thread cannot be started.
bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

}  // namespace korvalent::os
