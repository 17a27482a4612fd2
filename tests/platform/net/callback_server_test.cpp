#include "platform/net/callback_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "support/environment.h"
#include "support/loopback_client.h"
#include "support/polling.h"

namespace korvalent::platform {
namespace {

// Both ends of a connected stream socket, closed at the end of the test.
struct SocketPair {
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  ~SocketPair() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void close_end(int i) {
    ::close(fds[i]);
    fds[i] = -1;
  }
  std::string read_all() {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[1], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    return out;
  }
  int fds[2] = {-1, -1};
};

TEST(WriteHttpResponse, WritesHeadersThenBodyWithItsByteLength) {
  SocketPair pair;
  const std::string body = "<p>Café — done…</p>";  // 20 characters, 24 bytes
  ASSERT_TRUE(net::write_http_response(pair.fds[0], "HTTP/1.1 200 OK", body));
  pair.close_end(0);
  EXPECT_EQ(pair.read_all(),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 24\r\n"
            "Connection: close\r\n\r\n" +
                body);
}

TEST(WriteHttpResponse, AnEmptyBodyHasLengthZero) {
  SocketPair pair;
  ASSERT_TRUE(net::write_http_response(pair.fds[0], "HTTP/1.1 400 Bad Request", ""));
  pair.close_end(0);
  EXPECT_EQ(pair.read_all(),
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n");
}

TEST(WriteHttpResponse, AGonePeerIsAnErrorNotASignal) {
  SocketPair pair;
  pair.close_end(1);
  auto written = net::write_http_response(pair.fds[0], "HTTP/1.1 200 OK", "body");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Failed to write OAuth callback response: Broken pipe");

  auto closed = net::write_http_response(-1, "HTTP/1.1 200 OK", "body");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "Failed to write OAuth callback response: Bad file descriptor");
}

using namespace std::chrono_literals;
using testing::Loopback;

// Moves the calling thread into a network namespace of its own whose loopback
// is up with IPv4 only, as on a machine with IPv6 turned off; "" when it did,
// else why not. Threads it starts are in it too.
std::string enter_network_without_ipv6() {
  if (::unshare(CLONE_NEWNET) != 0) return std::string("no network namespace of its own: ") + std::strerror(errno);
  int sysctl = ::open("/proc/sys/net/ipv6/conf/lo/disable_ipv6", O_WRONLY | O_CLOEXEC);
  bool off = sysctl >= 0 && ::write(sysctl, "1", 1) == 1;
  if (sysctl >= 0) ::close(sysctl);
  if (!off) return std::string("IPv6 could not be turned off: ") + std::strerror(errno);
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
  ::close(fd);
  return up ? "" : std::string("the loopback interface would not come up: ") + std::strerror(errno);
}

std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n"; }

std::string served(const std::string& target) {
  const std::string page = "served " + target;
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
         "\r\nConnection: close\r\n\r\n" + page;
}

// A server asked to listen on both loopbacks, on a port of the system's
// choosing, on a thread of its own: the first request for /callback ends it.
// Anything else is answered and waited past: tests in other processes probe
// ports they have let go, which the system may just have handed to this one.
class CallbackServerOnLoopback : public ::testing::Test {
 protected:
  void TearDown() override { stop = true; }

  std::future<tl::expected<net::CallbackEnd, net::CallbackFailure>> start() {
    return std::async(std::launch::async, [this] {
      return net::serve_callback({
          .ipv6_loopback_too = true,
          .browser_address =
              [this](uint16_t given) {
                port = given;
                return Result<std::string>("http://localhost:" + std::to_string(given) + "/callback");
              },
          .answer = [](std::string_view target) -> net::CallbackAnswer {
            return {.status_line = "HTTP/1.1 200 OK",
                    .page = "served " + std::string(target),
                    .ends_wait = target.starts_with("/callback")};
          },
          .wait = 60s,
          .poll_interval = 10ms,
          .first_byte = 5s,
          .read_deadline = 5s,
          .request_limit = 4096,
          .stopped = [this] { return stop.load(); },
      });
    });
  }
  uint16_t listening() {
    EXPECT_TRUE(testing::eventually([&] { return port != 0; }));
    return port;
  }

  testing::TestEnvironment env;
  std::filesystem::path opener_log = env.recording_command("xdg-open");
  std::atomic<uint16_t> port{0};
  std::atomic<bool> stop{false};
};

// A browser sent to "localhost" may come back over either loopback.
TEST_F(CallbackServerOnLoopback, ServesTheBrowserOverEitherLoopback) {
  if (!testing::can_bind_ipv6_loopback()) GTEST_SKIP() << testing::kNoIpv6Loopback;
  struct Case {
    const char* name;
    Loopback via;
  } cases[] = {{"127.0.0.1", Loopback::Ipv4}, {"[::1]", Loopback::Ipv6}};
  for (const auto& c : cases) {
    port = 0;
    auto server = start();
    const uint16_t at = listening();
    EXPECT_EQ(testing::round_trip(at, get("/callback?from=me"), false, c.via), served("/callback?from=me")) << c.name;
    auto end = server.get();
    ASSERT_TRUE(end) << c.name << ": " << end.error().text;
    EXPECT_EQ(*end, net::CallbackEnd::Answered) << c.name;
    EXPECT_TRUE(testing::refuses_connections(at, Loopback::Ipv4)) << c.name;
    EXPECT_TRUE(testing::refuses_connections(at, Loopback::Ipv6)) << c.name;
  }
}

// Another local user could reach [::1] as well as 127.0.0.1: their request
// is closed unanswered there too, and the wait goes on for this user's own.
TEST_F(CallbackServerOnLoopback, AnotherUsersRequestOverIpv6IsClosedUnanswered) {
  if (!testing::can_act_as_other_user()) GTEST_SKIP() << testing::kNeedsRootToActAsOtherUser;
  if (!testing::can_bind_ipv6_loopback()) GTEST_SKIP() << testing::kNoIpv6Loopback;
  ASSERT_NE(::geteuid(), 65534u);
  auto server = start();
  const uint16_t at = listening();
  EXPECT_EQ(testing::send_as_other_user(at, get("/callback?from=them"), Loopback::Ipv6),
            testing::OtherUserReply::NotAnswered);
  EXPECT_EQ(server.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(testing::round_trip(at, get("/callback?from=me"), false, Loopback::Ipv6), served("/callback?from=me"));
  auto end = server.get();
  ASSERT_TRUE(end) << end.error().text;
  EXPECT_EQ(*end, net::CallbackEnd::Answered);
}

// Where the machine has no IPv6 loopback, asking for it too is no failure:
// the server serves on 127.0.0.1 alone.
TEST_F(CallbackServerOnLoopback, AMachineWithoutIpv6LoopbackIsServedOnIpv4) {
  std::string skipped;
  std::thread([&] {
    skipped = enter_network_without_ipv6();
    if (!skipped.empty()) return;
    EXPECT_FALSE(testing::can_bind_ipv6_loopback());
    auto server = start();
    const uint16_t at = listening();
    EXPECT_EQ(testing::round_trip(at, get("/callback?from=me")), served("/callback?from=me"));
    auto end = server.get();
    ASSERT_TRUE(end) << end.error().text;
    EXPECT_EQ(*end, net::CallbackEnd::Answered);
  }).join();
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

}  // namespace
}  // namespace korvalent::platform
