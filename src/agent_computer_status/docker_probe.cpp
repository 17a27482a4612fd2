#include "agent_computer_status/docker_probe.h"

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/crypto/sha256.h"
#include "platform/json.h"
#include "platform/net/socket.h"
#include "platform/net/unix_socket.h"
#include "platform/os/environment.h"
#include "platform/os/fd.h"
#include "platform/os/files.h"
#include "platform/text/utf8.h"

namespace korvalent::agent_computer_status {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kPing = "GET /_ping HTTP/1.1\r\nHost: docker\r\nConnection: close\r\n\r\n";
constexpr std::string_view kUnixScheme = "unix://";
constexpr int kCacheSeconds = 30;
constexpr auto kTimeout = std::chrono::milliseconds(900);
constexpr size_t kReplyLimit = 64;

DockerProbe ping(const std::filesystem::path& path) {
  auto socket = net::unix_stream_socket();
  if (!socket) return DockerProbe::Down;
  // Set before connecting: the write deadline also bounds a connect to an
  // engine that listens but no longer accepts, which would otherwise wait
  // for ever and freeze every status refresh behind it.
  if (!net::set_read_deadline(*socket, kTimeout) || !net::set_write_deadline(*socket, kTimeout))
    return DockerProbe::Undetermined;
  if (!net::connect_unix(*socket, path)) return DockerProbe::Down;
  if (!os::write_all(socket->get(), kPing)) return DockerProbe::Undetermined;
  auto reply = os::read_once(socket->get(), kReplyLimit);
  if (!reply) return DockerProbe::Undetermined;
  return ping_reply_outcome(*reply);
}

// The path of a "unix://" endpoint (valid text, trimmed, with at least one
// character after the scheme); nothing for any other endpoint, or for one
// with a NUL byte, which would name a shorter path.
std::optional<std::filesystem::path> unix_endpoint(std::string_view value) {
  if (!text::is_valid_utf8(value) || value.find('\0') != std::string_view::npos) return std::nullopt;
  value = text::trim(value);
  if (value.size() <= kUnixScheme.size() || !value.starts_with(kUnixScheme)) return std::nullopt;
  return std::filesystem::path(value.substr(kUnixScheme.size()));
}

#if defined(__linux__)
// A user's docker config is small; anything larger is not one.
constexpr size_t kDockerConfigLimit = 1024 * 1024;

// A JSON file of the docker command's, read as outside input; nothing when it
// is missing, a link, too large or not JSON.
std::optional<Json> read_docker_json(const std::filesystem::path& path) {
  auto content = os::read_file(path, kDockerConfigLimit);
  if (!content) return std::nullopt;
  auto parsed = parse_json_strict(*content);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// The string at a path of object keys, when every step is there.
std::optional<std::string> string_at(const Json& json, std::initializer_list<const char*> keys) {
  const Json* at = &json;
  for (const char* key : keys) {
    auto found = at->find(key);
    if (found == at->end()) return std::nullopt;
    at = &*found;
  }
  if (!at->is_string()) return std::nullopt;
  return at->get<std::string>();
}

// The Unix socket of the context the docker command uses: the one
// DOCKER_CONTEXT names, else the config's currentContext, kept in
// contexts/meta/<SHA-256 of its name>/meta.json of the config folder
// (DOCKER_CONFIG, else ~/.docker). "default" is no stored context but the
// default endpoint, which the other candidates cover.
std::optional<std::filesystem::path> docker_context_socket() {
  std::filesystem::path config_dir;
  if (auto dir = os::env("DOCKER_CONFIG")) config_dir = *dir;
  else if (auto home = os::env_path("HOME")) config_dir = *home / ".docker";
  else return std::nullopt;

  std::optional<std::string> name;
  if (auto chosen = os::env("DOCKER_CONTEXT")) name = *chosen;
  else if (auto config = read_docker_json(config_dir / "config.json")) name = string_at(*config, {"currentContext"});
  if (!name || name->empty() || *name == "default") return std::nullopt;

  auto meta = read_docker_json(config_dir / "contexts/meta" / crypto::sha256_hex(*name) / "meta.json");
  if (!meta) return std::nullopt;
  auto host = string_at(*meta, {"Endpoints", "docker", "Host"});
  if (!host) return std::nullopt;
  return unix_endpoint(*host);
}

// $XDG_RUNTIME_DIR when it is an absolute path, as the base directory
// specification asks of it.
std::optional<std::filesystem::path> runtime_dir() {
  auto dir = os::env_path("XDG_RUNTIME_DIR");
  if (!dir || !text::is_valid_utf8(dir->native())) return std::nullopt;
  return dir;
}
#endif

}  // namespace

DockerProbe ping_reply_outcome(std::string_view reply) {
  if (reply.empty()) return DockerProbe::Down;
  std::string text = text::decode_lossy(reply);
  return text.find("200") != std::string::npos ? DockerProbe::Up : DockerProbe::Down;
}

std::vector<std::filesystem::path> docker_socket_candidates() {
  std::vector<std::filesystem::path> candidates;
  if (auto host = os::env("DOCKER_HOST")) {
    if (auto path = unix_endpoint(*host)) candidates.push_back(*path);
  }
  if (auto home = os::env_path("HOME")) {
    candidates.push_back(*home / ".docker/run/docker.sock");
    candidates.push_back(*home / ".colima/default/docker.sock");
  }
#if defined(__linux__)
  // Where Linux engines listen for this user: the active docker context, a
  // rootless Docker, and Podman's Docker-compatible service.
  if (auto path = docker_context_socket()) candidates.push_back(*path);
  if (auto run = runtime_dir()) {
    candidates.push_back(*run / "docker.sock");
    candidates.push_back(*run / "podman/podman.sock");
  }
#endif
  candidates.emplace_back("/var/run/docker.sock");
  return candidates;
}

DockerProbe probe_docker_sockets(const std::vector<std::filesystem::path>& candidates) {
  for (const auto& path : candidates) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return ping(path);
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
