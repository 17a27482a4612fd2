/*
 * Turns the three exit signals into a shell exit. The mask keeps them from being delivered to any
 * handler, and one detached thread takes them with sigwait.
 */
#include "platform/exit_signals.h"

#include <signal.h>

#include "platform/thread.h"

namespace korvalent::platform {
namespace {

sigset_t exit_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void route_exit_signals_to_watcher() {
  sigset_t set = exit_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void watch_exit_signals(Shell& shell) {
  spawn_detached([&shell] {
    sigset_t set = exit_signals();
    int received = 0;
    // sigwait returns nonzero only on failure, and it is retried until a signal is taken.
    while (sigwait(&set, &received) != 0) {
    }
    shell.exit(0);
  });
}

}  // namespace korvalent::platform
