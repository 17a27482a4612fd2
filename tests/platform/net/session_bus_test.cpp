#include "platform/net/session_bus.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>

#include "support/environment.h"

namespace korvalent::net {
namespace {

TEST(SessionBus, ABusThatNeverAnswersCostsABoundedWait) {
  // A socket that takes connections into its queue and never says a word,
  // as a hung bus daemon does.
  testing::TempDir dir;
  const std::string path = (dir.path() / "bus").string();
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path);

  auto quit = std::async(std::launch::async, [] { return quit_application("com.korvalent.test.nobody"); });
  const bool answered = quit.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // Closing the socket ends a wait that had no bound of its own.
  ::close(listener);
  ASSERT_TRUE(answered);
  auto outcome = quit.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "the session bus did not answer within 2 seconds");
}

}  // namespace
}  // namespace korvalent::net
