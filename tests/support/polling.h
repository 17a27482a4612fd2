#pragma once
// Waiting in tests for what other threads and processes do: poll with a
// deadline that only a real fault reaches.
#include <chrono>
#include <thread>

#include "core/app.h"

namespace korvalent::testing {

// Polls until `done` holds or the deadline passes; answers whether it held.
template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
  auto until = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Whether every worker that took its own copy of `app` has finished with it,
// leaving only the test's `holders`. Tests wait for this before the shell
// those workers call into goes away.
inline bool workers_finished(const core::AppHandle& app, long holders) {
  return eventually([&] { return app.use_count() <= holders; });
}

}  // namespace korvalent::testing
