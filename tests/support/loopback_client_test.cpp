#include "support/loopback_client.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>

#include <fstream>
#include <string>
#include <thread>

#include "support/polling.h"

namespace korvalent::testing {
namespace {

void on_signal(int) {}

// The system call a thread of this process waits in ("45 …" for recvfrom).
std::string waiting_in(pid_t thread) {
  std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
  std::string number;
  in >> number;
  return number;
}

}  // namespace

// A signal handled while the client waits for the answer, as a child of the
// test program ending is, does not cut the answer short.
TEST(LoopbackClient, ASignalWhileWaitingForTheAnswerIsWaitedPast) {
  struct sigaction action {}, before {};
  action.sa_handler = on_signal;
  action.sa_flags = SA_RESTART;
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);

  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto [address, length] = loopback_address(0, Loopback::Ipv4);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t bound_length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &bound_length);
  const uint16_t port = ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);

  const pid_t client = static_cast<pid_t>(::syscall(SYS_gettid));
  const pthread_t client_thread = ::pthread_self();
  std::thread server([&] {
    int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    char request[64];
    while (::recv(connection, request, sizeof request, 0) > 0) {
    }
    // Once the client waits in recvfrom for the answer, the signal lands there.
    EXPECT_TRUE(eventually([&] { return waiting_in(client) == std::to_string(SYS_recvfrom); }));
    ::pthread_kill(client_thread, SIGUSR1);
    (void)::send(connection, "answer", 6, MSG_NOSIGNAL);
    ::close(connection);
  });
  EXPECT_EQ(round_trip(port, "request"), "answer");
  server.join();
  ::close(listener);
  ::sigaction(SIGUSR1, &before, nullptr);
}

}  // namespace korvalent::testing
