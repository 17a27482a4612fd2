#include "gateway/docker_probe.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/utf8.h"

namespace korvalent::agent_computer_status {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kPing = "GET /_ping HTTP/1.1\r\nHost: docker\r\nConnection: close\r\n\r\n";
constexpr std::string_view kUnixScheme = "unix://";
constexpr int kCacheSeconds = 30;
constexpr suseconds_t kTimeoutMicros = 900'000;

// Closes the socket on every way out of the probe.
class Socket {
 public:
  Socket() : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool connect_unix(const Socket& socket, const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& raw = path.native();
  // A path the address cannot hold cannot be connected to.
  if (raw.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, raw.c_str(), raw.size() + 1);
  int rc;
  do {
    rc = ::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool set_timeouts(const Socket& socket) {
  timeval limit{0, kTimeoutMicros};
  return ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)) == 0 &&
         ::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit)) == 0;
}

bool write_all(const Socket& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: an engine that hung up must not end this process.
    ssize_t sent = ::send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

DockerProbe ping(const std::filesystem::path& path) {
  Socket socket;
  if (socket.fd() < 0) return DockerProbe::Down;
  // Set before connecting: the send timeout also bounds a connect to an
  // engine that listens but no longer accepts, which would otherwise wait
  // for ever and freeze every status refresh behind it.
  if (!set_timeouts(socket)) return DockerProbe::Undetermined;
  if (!connect_unix(socket, path)) return DockerProbe::Down;
  if (!write_all(socket, kPing)) return DockerProbe::Undetermined;
  char reply[64];
  ssize_t got;
  do {
    got = ::recv(socket.fd(), reply, sizeof(reply), 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return DockerProbe::Undetermined;
  return ping_reply_outcome(std::string_view(reply, static_cast<size_t>(got)));
}

}  // namespace

DockerProbe ping_reply_outcome(std::string_view reply) {
  if (reply.empty()) return DockerProbe::Down;
  std::string text = text::decode_lossy(reply);
  return text.find("200") != std::string::npos ? DockerProbe::Up : DockerProbe::Down;
}

std::vector<std::filesystem::path> docker_socket_candidates() {
  std::vector<std::filesystem::path> candidates;
  if (const char* host = std::getenv("DOCKER_HOST"); host && text::is_valid_utf8(host)) {
    std::string_view value = text::trim(host);
    if (value.size() > kUnixScheme.size() && value.substr(0, kUnixScheme.size()) == kUnixScheme)
      candidates.emplace_back(value.substr(kUnixScheme.size()));
  }
  if (const char* home = std::getenv("HOME")) {
    candidates.push_back(std::filesystem::path(home) / ".docker/run/docker.sock");
    candidates.push_back(std::filesystem::path(home) / ".colima/default/docker.sock");
  }
  candidates.emplace_back("/var/run/docker.sock");
  return candidates;
}

DockerProbe probe_docker_sockets(const std::vector<std::filesystem::path>& candidates) {
  for (const auto& path : candidates) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return ping(path);
  }
  return DockerProbe::Undetermined;
}

DockerProbe probe_docker(DockerProbeCache& cache) {
  auto cached = cache.with([](auto& entry) -> std::optional<DockerProbe> {
    if (!entry) return std::nullopt;
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - entry->second);
    if (elapsed.count() < kCacheSeconds) return entry->first;
    return std::nullopt;
  });
  if (cached && *cached) return **cached;

  DockerProbe result = probe_docker_sockets(docker_socket_candidates());
  // A broken lock stores nothing: with() then runs nothing.
  (void)cache.with([&](auto& entry) { entry.emplace(result, Clock::now()); });
  return result;
}

}  // namespace korvalent::agent_computer_status
