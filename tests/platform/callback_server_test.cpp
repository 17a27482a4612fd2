/*
 * Tests write_http_response. It writes a status line, fixed headers with a Content-Length counted
 * in bytes, and then the body to a file descriptor. On a failed write it returns error text. A
 * connected Unix socket pair stands in for the browser's connection. Each test writes on one end,
 * closes that end, and reads the other to end of file.
 */
#include "platform/callback_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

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
    // The loop ends only when read returns 0 or -1. That is why each test closes end 0 first;
    // otherwise the read would block.
    for (ssize_t n; (n = ::read(fds[1], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    return out;
  }
  int fds[2] = {-1, -1};
};

TEST(WriteHttpResponse, WritesHeadersThenBodyWithItsByteLength) {
  SocketPair pair;
  const std::string body = "<p>Café — done…</p>";  // 20 characters, 24 bytes
  ASSERT_TRUE(write_http_response(pair.fds[0], "HTTP/1.1 200 OK", body));
  // Closing the writer is what lets read_all see end of file.
  pair.close_end(0);
  EXPECT_EQ(pair.read_all(),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 24\r\n"
            "Connection: close\r\n\r\n" +
                body);
}

TEST(WriteHttpResponse, AnEmptyBodyHasLengthZero) {
  SocketPair pair;
  ASSERT_TRUE(write_http_response(pair.fds[0], "HTTP/1.1 400 Bad Request", ""));
  pair.close_end(0);
  EXPECT_EQ(pair.read_all(),
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n");
}

// With the reading end closed, the write fails with EPIPE. The process is not stopped by a signal,
// and the errno text is reported.
TEST(WriteHttpResponse, AGonePeerIsAnErrorNotASignal) {
  SocketPair pair;
  pair.close_end(1);
  auto written = write_http_response(pair.fds[0], "HTTP/1.1 200 OK", "body");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Failed to write OAuth callback response: Broken pipe");

  // A descriptor of -1 gives the EBADF text through the same path.
  auto closed = write_http_response(-1, "HTTP/1.1 200 OK", "body");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "Failed to write OAuth callback response: Bad file descriptor");
}

}  // namespace
}  // namespace korvalent::platform
