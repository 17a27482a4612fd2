/*
 * Decides whether a Docker engine answers on a local socket. probe_docker returns a cached result
 * while it is under 30 seconds old. Otherwise docker_socket_candidates lists socket paths,
 * probe_docker_sockets pings the first one that exists, and ping sends one HTTP ping over a Unix
 * socket and hands the reply to ping_reply_outcome. The fresh result goes back into the cache,
 * whether it is Up, Down or Undetermined.
 */
#include "gateway/docker_probe.h"

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "platform/fd.h"
#include "platform/socket.h"
#include "platform/unix_socket.h"
#include "platform/utf8.h"

namespace korvalent::agent_computer_status {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kPing = "GET /_ping HTTP/1.1\r\nHost: docker\r\nConnection: close\r\n\r\n";
constexpr std::string_view kUnixScheme = "unix://";
constexpr int kCacheSeconds = 30;
constexpr auto kTimeout = std::chrono::milliseconds(900);
constexpr size_t kReplyLimit = 64;

// A socket that cannot be made or connected counts as Down; a failure after that (setting
// deadlines, writing or reading) leaves the state Undetermined.
DockerProbe ping(const std::filesystem::path& path) {
  auto socket = platform::unix_stream_socket();
  if (!socket) return DockerProbe::Down;
  // Set before connecting: the write deadline also bounds a connect to an
  // engine that listens but no longer accepts, which would otherwise wait
  // for ever and freeze every status refresh behind it.
  if (!platform::set_read_deadline(*socket, kTimeout) || !platform::set_write_deadline(*socket, kTimeout))
    return DockerProbe::Undetermined;
  if (!platform::connect_unix(*socket, path)) return DockerProbe::Down;
  if (!platform::write_all(socket->get(), kPing)) return DockerProbe::Undetermined;
  // A single read of at most 64 bytes is enough for the status line; the rest of the reply is
  // never read.
  auto reply = platform::read_once(socket->get(), kReplyLimit);
  if (!reply) return DockerProbe::Undetermined;
  return ping_reply_outcome(*reply);
}

}  // namespace

DockerProbe ping_reply_outcome(std::string_view reply) {
  if (reply.empty()) return DockerProbe::Down;
  std::string text = text::decode_lossy(reply);
  // Up when the decoded text contains "200" anywhere, as in "HTTP/1.1 200 OK"; "HTTP/1.1 500 ..."
  // gives Down, and so does an empty reply.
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
    std::error_code ec;
    // Only the first path that exists is pinged; a Down answer there does not fall through to
    // later candidates, and when no path exists the result is Undetermined.
    if (std::filesystem::exists(path, ec)) return ping(path);
  }
  return DockerProbe::Undetermined;
}

DockerProbe probe_docker(DockerProbeCache& cache) {
  auto cached = cache.with([](auto& entry) -> std::optional<DockerProbe> {
    if (!entry) return std::nullopt;
    // Truncated to whole seconds: an entry 29.9 s old gives 29 and is reused, while one 30 s old
    // is probed again.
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
