// The docker command's config.json and the active context's meta.json, as
// the container-engine probe reads them to find the context's socket. The
// first byte says which of the two the rest is; the other is a fixed one
// that leads to it.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "agent_computer_status/docker_probe.h"
#include "check.h"
#include "platform/crypto/sha256.h"
#include "platform/text/utf8.h"

using namespace korvalent;

namespace {

struct ConfigFolder {
  std::filesystem::path config;
  std::filesystem::path meta;
};

const ConfigFolder& config_folder() {
  static const ConfigFolder folder = [] {
    char pattern[] = "/tmp/fuzz-docker-context-XXXXXX";
    const std::filesystem::path root = ::mkdtemp(pattern);
    // Only the context counts: no other place is offered.
    ::setenv("DOCKER_CONFIG", root.c_str(), 1);
    for (const char* name : {"DOCKER_CONTEXT", "DOCKER_HOST", "HOME", "XDG_RUNTIME_DIR"}) ::unsetenv(name);
    const auto meta = root / "contexts/meta" / crypto::sha256_hex("fuzz") / "meta.json";
    std::filesystem::create_directories(meta.parent_path());
    return ConfigFolder{root / "config.json", meta};
  }();
  return folder;
}

void write(const std::filesystem::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto& folder = config_folder();
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    write(folder.config, R"({"currentContext":"fuzz"})");
    write(folder.meta, rest);
  } else {
    write(folder.config, rest);
    write(folder.meta, R"({"Endpoints":{"docker":{"Host":"unix:///run/fuzz.sock"}}})");
  }
  // Whatever the files say, a socket path to try is text without a NUL,
  // which would name a shorter path.
  for (const auto& candidate : agent_computer_status::docker_socket_candidates()) {
    FUZZ_CHECK(!candidate.empty());
    FUZZ_CHECK(candidate.native().find('\0') == std::string::npos);
    FUZZ_CHECK(text::is_valid_utf8(candidate.native()));
  }
  return 0;
}
