/*
 * Turns SIGTERM, SIGINT and SIGHUP into a callback on an ordinary thread. The handler only writes
 * one byte to a pipe; a detached thread blocked reading the pipe's other end calls on_signal after
 * the first byte, then ends.
 */
#include "platform/os/exit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/system_call.h"
#include "platform/os/thread.h"

namespace korvalent::os {
namespace {

int wake_pipe[2] = {-1, -1};

// Only async-signal-safe work here: one byte down the pipe.
void on_exit_signal(int) {
  // errno is saved and restored because write can change it under the interrupted code.
  int saved = errno;
  char byte = 1;
  (void)!::write(wake_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void watch_exit_signals(std::function<void()> on_signal) {
  // If the pipe cannot be made, no handler is installed and on_signal never runs.
  if (::pipe2(wake_pipe, O_CLOEXEC) != 0) return;
  struct sigaction action {};
  action.sa_handler = on_exit_signal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART makes system calls that the signal interrupted elsewhere resume instead of failing
  // with EINTR.
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
  spawn_detached([on_signal = std::move(on_signal)] {
    char byte;
    (void)retry_eintr([&] { return ::read(wake_pipe[0], &byte, 1); });
    on_signal();
  });
}

}  // namespace korvalent::os
