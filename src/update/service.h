#pragma once
// The update service as self-update drives it: look up the release manifest,
// download the archive it names and verify its signature, install it over the
// running bundle. The app context holds the factory, so the update state can be
// driven by a fake service in tests and by the real one against a real server.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace korvalent::desktop_update {

// A release newer than the running version, as its manifest names it.
struct OfferedUpdate {
  std::string version;
  std::optional<std::string> body;  // the release notes
  std::string download_url;
  std::string signature;
};

class UpdateService {
 public:
  virtual ~UpdateService() = default;
  // No value: nothing newer is offered.
  virtual Result<std::optional<OfferedUpdate>> check() = 0;
  // The archive, its signature verified.
  virtual Result<std::vector<uint8_t>> download(const OfferedUpdate& update) = 0;
  virtual Status install(const OfferedUpdate& update, const std::vector<uint8_t>& archive) = 0;
};

// What one update run is configured with, resolved afresh for every run.
struct UpdateServiceConfig {
  std::vector<std::string> endpoints;
  std::string public_key;  // base64 of the two-line minisign public-key file
  std::string current_version;
  // Plain-http endpoints and downloads are refused unless the build allows them.
  bool allow_insecure_transport = false;
  // The bundle an install replaces; none when the app does not run from one.
  std::optional<std::filesystem::path> bundle;
  // The executable an installed bundle must hold at its top.
  std::string executable_name;
};

using UpdateServiceFactory = std::function<Result<std::unique_ptr<UpdateService>>(const UpdateServiceConfig&)>;

}  // namespace korvalent::desktop_update
