#pragma once
// A real HTTPS server on a free loopback port serving one folder
// (https_folder_server.py), with a certificate from a throw-away test CA that
// only clients told to trust ca_file() accept.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "support/server_process.h"

namespace korvalent::testing {

class HttpsFolderServer {
 public:
  // Serves root; certificates and the request log live in state.
  HttpsFolderServer(std::filesystem::path root, std::filesystem::path state);
  HttpsFolderServer(const HttpsFolderServer&) = delete;
  HttpsFolderServer& operator=(const HttpsFolderServer&) = delete;

  // "https://127.0.0.1:<port>" followed by path (which starts with "/").
  std::string url(const std::string& path) const { return origin_ + path; }
  std::filesystem::path ca_file() const { return state_ / "ca.pem"; }
  const std::filesystem::path& root() const { return root_; }
  // Every request so far: {"method", "path", "headers", "body"}.
  std::vector<Json> requests() const;

 private:
  std::filesystem::path root_, state_;
  std::string origin_;
  std::optional<ServerProcess> process_;
};

}  // namespace korvalent::testing
