#include "platform/net/loopback.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/net/peer_owner.h"
#include "support/loopback_client.h"
#include "support/polling.h"

namespace korvalent::net {
namespace {

using testing::connect_loopback;

TEST(SocketTableOwner, TakesTheOwnerOnlyFromARowWhosePeerStillHoldsItsSocket) {
  const std::string kTitles =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  const std::string kPeer = "0100007F:A000", kOurs = "0100007F:1F90";
  // The columns up to the state; then queues, timer, retransmits, uid, timeout, inode and the rest.
  auto row = [&](const std::string& local, const std::string& state, const std::string& uid, const std::string& inode) {
    return "   3: " + local + " " + kOurs + " " + state + " 00000000:00000000 00:00000000 00000000  " + uid +
           "        0 " + inode + " 1 0000000000000000 20 4 30 10 -1\n";
  };
  struct Case {
    const char* name;
    std::string rows;
    std::optional<uid_t> owner;
  } cases[] = {
      {"connected", row(kPeer, "01", "1000", "48121"), 1000},
      {"connected, of root", row(kPeer, "01", "0", "48121"), 0},
      {"sending side ended, socket still open", row(kPeer, "05", "1000", "48121"), 1000},
      {"closing, socket still open", row(kPeer, "04", "1000", "48121"), 1000},
      // What the kernel lists for a peer that closed before the accept: its
      // 0 in the uid column is no owner.
      {"closed, kept in FIN_WAIT2", row(kPeer, "05", "0", "0"), std::nullopt},
      {"closed, kept in TIME_WAIT", row(kPeer, "06", "0", "0"), std::nullopt},
      {"closed, orphaned while closing", row(kPeer, "04", "1000", "0"), std::nullopt},
      {"listening", row(kPeer, "0A", "1000", "48121"), std::nullopt},
      {"another connection", row("0100007F:A001", "01", "1000", "48121"), std::nullopt},
      {"the closed row first, then a live one", row(kPeer, "06", "0", "0") + row(kPeer, "01", "1000", "48121"), 1000},
      {"a cut row", "   3: " + kPeer + " " + kOurs + " 01 00000000:00000000\n", std::nullopt},
  };
  for (const auto& c : cases) {
    std::istringstream table(kTitles + c.rows);
    EXPECT_EQ(socket_table_owner(table, kPeer, kOurs), c.owner) << c.name;
  }
}

// A listener on a free loopback port, polled without blocking.
struct Listener {
  Listener() {
    auto bound = listen_loopback(0);
    EXPECT_TRUE(bound) << bound.error();
    if (!bound) return;
    fd = std::move(*bound);
    EXPECT_TRUE(os::set_blocking(fd, false));
    port = local_port(fd).value_or(0);
  }
  os::UniqueFd fd;
  uint16_t port = 0;
};

// The state column of the row of 127.0.0.1:local_port talking to port.
std::string row_state(uint16_t local_port, uint16_t port) {
  char ends[32];
  std::snprintf(ends, sizeof ends, "0100007F:%04X 0100007F:%04X", unsigned{local_port}, unsigned{port});
  std::ifstream table("/proc/net/tcp");
  for (std::string row; std::getline(table, row);) {
    auto at = row.find(ends);
    if (at != std::string::npos) return row.substr(at + std::string(ends).size() + 1, 2);
  }
  return "";
}

// Connects, sends a request and closes before anything is accepted; answers
// once the kernel lists the closed end as closed.
bool send_and_close(uint16_t port) {
  int fd = connect_loopback(port);
  if (fd < 0) return false;
  sockaddr_in own{};
  socklen_t length = sizeof own;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length);
  const std::string request = "GET /callback?state=forged HTTP/1.1\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  ::close(fd);
  const uint16_t own_port = ntohs(own.sin_port);
  return testing::eventually([&] { return row_state(own_port, port) != "01"; });
}

TEST(AcceptWaiting, APeerThatClosedBeforeTheAcceptIsNobodysConnection) {
  // Its row reads uid 0, which matched the app's own user when it runs as root.
  Listener listener;
  ASSERT_TRUE(send_and_close(listener.port));
  auto accepted = accept_waiting(listener.fd);
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_FALSE(*accepted);
}

TEST(AcceptWaiting, AStreamOfRefusedConnectionsHandsBackBeforeTheOneBehindIt) {
  Listener listener;
  constexpr int kRefused = 100;
  for (int i = 0; i < kRefused; ++i) ASSERT_TRUE(send_and_close(listener.port)) << i;
  int waiting = connect_loopback(listener.port);
  ASSERT_GE(waiting, 0);

  // The first call returns with nothing, so the caller looks at its deadline
  // and stop flag; the connection behind the stream is still served later.
  auto first = accept_waiting(listener.fd);
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(*first);
  int calls = 1;
  std::optional<os::UniqueFd> served;
  while (!served && calls <= kRefused) {
    auto next = accept_waiting(listener.fd);
    ASSERT_TRUE(next) << next.error();
    served = std::move(*next);
    ++calls;
  }
  EXPECT_TRUE(served);
  ::close(waiting);
}

}  // namespace
}  // namespace korvalent::net
