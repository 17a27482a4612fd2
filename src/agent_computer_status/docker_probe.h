#pragma once
// Whether the local container engine answers on its Unix-domain API socket.
#include <filesystem>
#include <string_view>
#include <vector>

#include "agent_computer_status/status_types.h"

namespace korvalent::agent_computer_status {

// Answers from the cache when its result is less than 30 seconds old;
// otherwise probes the first socket path that exists and stores the result.
// A broken cache lock means probing every time and storing nothing.
DockerProbe probe_docker(DockerProbeCache& cache);

// Where the engine's socket may be, in the order they are tried: DOCKER_HOST
// (unix:// only), the per-user Docker and Colima sockets, on Linux the active
// docker context's unix:// endpoint, $XDG_RUNTIME_DIR/docker.sock (a rootless
// Docker) and $XDG_RUNTIME_DIR/podman/podman.sock (Podman), then the system
// socket.
std::vector<std::filesystem::path> docker_socket_candidates();

// What the engine's first reply bytes (at most 64) to the ping say: Up when
// they contain "200", Down otherwise, an empty reply included.
DockerProbe ping_reply_outcome(std::string_view reply);

// Pings the engine on the first candidate that exists; later ones are not
// tried even when the first refuses the connection.
DockerProbe probe_docker_sockets(const std::vector<std::filesystem::path>& candidates);

}  // namespace korvalent::agent_computer_status
