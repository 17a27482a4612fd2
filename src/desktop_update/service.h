#pragma once
// The update service as self-update drives it: look up the release manifest,
// download the archive it names into a staging folder beside the bundle and
// verify its signature, install it over the running bundle. The app context
// holds the factory, so the update state can be driven by a fake service in
// tests and by the real one against a real server.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_update/staging.h"
#include "platform/result.h"

namespace korvalent::desktop_update {

// A release newer than the running version, as its manifest names it.
struct OfferedUpdate {
  std::string version;
  std::optional<std::string> body;  // the release notes
  std::string download_url;
  std::string signature;
};

// Why a check failed, for the caller that must tell a build without usable
// update settings from an update that failed; the text is the user's.
struct CheckFailure {
  enum class Kind { Failed, Unconfigured };
  Kind kind = Kind::Failed;
  std::string text;
};

// A downloaded release archive whose signature verified, in its staging
// folder; the folder and all in it go with the object.
struct StagedArchive {
  StagingFolder staging;
  std::filesystem::path file;
  std::string blake2b_512;  // the file's digest, 64 bytes
};

class UpdateService {
 public:
  virtual ~UpdateService() = default;
  // No value: nothing newer is offered.
  virtual tl::expected<std::optional<OfferedUpdate>, CheckFailure> check() = 0;
  // The archive on disk beside the bundle, its signature verified. On
  // failure nothing is left beside the bundle.
  [[nodiscard]] virtual Result<StagedArchive> download(const OfferedUpdate& update) = 0;
  [[nodiscard]] virtual Status install(const OfferedUpdate& update, const StagedArchive& archive) = 0;
};

// How far a download has come: reported once its answer arrives (nothing
// received yet) and after every piece.
struct DownloadProgress {
  std::size_t received = 0;
  // The archive's size, when the server said it.
  std::optional<std::size_t> total;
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
  // A release archive past this size is refused as it arrives.
  std::size_t max_archive_bytes = std::size_t{1} << 30;
  // Told how the archive's download goes, on the downloading thread.
  std::function<void(const DownloadProgress&)> on_download_progress;
};

using UpdateServiceFactory = std::function<Result<std::unique_ptr<UpdateService>>(const UpdateServiceConfig&)>;

}  // namespace korvalent::desktop_update
