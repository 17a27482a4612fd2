/*
 * Starts threads: detached ones, where a failed start ends the process, and a joined one with a
 * chosen stack size, made through pthreads because std::thread cannot set a stack size.
 */
#include "platform/os/thread.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>

namespace korvalent::os {

void spawn_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ok = pthread_attr_setstacksize(&attr, stack_bytes) == 0;
  pthread_t thread;
  // A captureless lambda converts to the plain function pointer pthread_create takes.
  auto entry = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ok = ok && pthread_create(&thread, &attr, entry, const_cast<std::function<void()>*>(&body)) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) return false;
  // Joining keeps body, which the thread reaches by pointer, alive until it returns.
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace korvalent::os
