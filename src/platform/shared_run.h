#pragma once
// One run of a job at a time. A caller that finds a run in progress waits for
// it and answers its result instead of starting another; a result that
// settles the matter (a restart already asked for, say) answers every later
// caller too, and no run starts again.
#include <exception>
#include <functional>
#include <future>
#include <mutex>

namespace korvalent {

template <class T>
class SharedRun {
 public:
  T join_or_run(const std::function<T()>& run, const std::function<bool(const T&)>& settles) {
    std::unique_lock lock(mutex_);
    if (current_.valid()) {
      std::shared_future<T> current = current_;
      lock.unlock();
      return current.get();
    }
    std::promise<T> mine;
    current_ = mine.get_future().share();
    lock.unlock();  // only the slot is guarded, never the run
    try {
      T result = run();
      lock.lock();
      // Emptied before the waiters hear the result, so a caller that comes
      // after this run ended starts a fresh one.
      if (!settles(result)) current_ = {};
      lock.unlock();
      mine.set_value(result);
      return result;
    } catch (...) {
      if (!lock.owns_lock()) lock.lock();
      current_ = {};
      lock.unlock();
      mine.set_exception(std::current_exception());
      throw;
    }
  }

 private:
  std::mutex mutex_;
  std::shared_future<T> current_;
};

}  // namespace korvalent
