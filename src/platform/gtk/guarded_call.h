#pragma once
// Callbacks from GTK and WebKit run C++ handlers of the app; an exception
// must not unwind through the toolkit's C frames.
#include <cstdio>
#include <exception>
#include <utility>

namespace korvalent::platform::gtk {

template <class Fn>
void call_guarded(const char* what, Fn&& fn) noexcept {
  try {
    std::forward<Fn>(fn)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Korvalent %s failed: %s\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "Korvalent %s failed\n", what);
  }
}

}  // namespace korvalent::platform::gtk
