#pragma once
// A value behind a mutex, with a "broken" flag that is set when an exception
// leaves a critical section while the lock is held. A broken guard is never
// repaired: owners either answer their "… lock poisoned" text or skip the step.
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace korvalent {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs fn with the value while holding the lock. Returns nothing when the
  // guard is broken; a throw from fn breaks it and propagates.
  template <class Fn>
  auto with(Fn&& fn) -> std::optional<std::conditional_t<
      std::is_void_v<std::invoke_result_t<Fn, T&>>, std::monostate,
      std::invoke_result_t<Fn, T&>>> {
    std::lock_guard lock(mutex_);
    if (broken_) return std::nullopt;
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<Fn, T&>>) {
        std::forward<Fn>(fn)(value_);
        return std::monostate{};
      } else {
        return std::forward<Fn>(fn)(value_);
      }
    } catch (...) {
      broken_ = true;
      throw;
    }
  }

  bool broken() const {
    std::lock_guard lock(mutex_);
    return broken_;
  }

 private:
  mutable std::mutex mutex_;
  bool broken_ = false;
  T value_{};
};

}  // namespace korvalent
