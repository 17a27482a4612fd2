/*
 * Implements UpdateService for release servers. make_release_service checks the configuration once
 * (endpoints, transport, public key, running version) and builds a ReleaseService, whose calls run
 * in order: check fetches a manifest from the first endpoint that yields one and offers a newer
 * version; download streams the named archive into a fresh staging folder while hashing it, then
 * verifies the minisign signature; install hands the staged archive to install_bundle. The
 * StagedArchive from download carries the staging folder into install.
 */
#include "desktop_update/release_service.h"

#include <charconv>

#include "desktop_update/endpoints.h"
#include "desktop_update/install.h"
#include "desktop_update/manifest.h"
#include "desktop_update/minisign.h"
#include "desktop_update/release_target.h"
#include "desktop_update/semver.h"
#include "platform/crypto/signatures.h"
#include "platform/json.h"
#include "platform/net/http.h"
#include "platform/os/files.h"
#include "platform/text/utf8.h"

namespace korvalent::desktop_update {
namespace {

// Passed as the body limit for manifest requests: 1024 × 1024 bytes.
constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
constexpr const char* kArchiveName = "release.tar.gz";

// A prehashed signature is checked against the digest taken on the way in; a
// legacy one signs the bytes themselves, so the file is read back from disk.
Status check_downloaded(const MinisignSignature& signature, const MinisignPublicKey& key,
                        const std::filesystem::path& file, const std::string& digest) {
  if (signature.prehashed) return check_signature(signature, crypto::bytes_of(digest), key);
  auto mapped = os::MappedFile::open(file);
  if (!mapped) return fail("Failed to read the update: " + mapped.error());
  return check_signature(signature, mapped->bytes(), key);
}

// The size the answer announces; none when it announces none, or nonsense.
std::optional<std::size_t> content_length(const net::Response& head) {
  auto value = head.header("content-length");
  if (!value) return std::nullopt;
  std::size_t length = 0;
  const char* end = value->data() + value->size();
  auto [stop, error] = std::from_chars(value->data(), end, length);
  // Only plain digits are accepted: a sign, leading spaces, trailing text such as "12 ", or a
  // value beyond size_t give none.
  if (error != std::errc() || stop != end) return std::nullopt;
  return length;
}

enum class LetterCase { Exact, Either };

// Replaces every occurrence of `from`; with either case, ASCII letters match
// either case (percent-encoding allows "%7b" as well as "%7B").
void replace_all(std::string& text, std::string_view from, std::string_view to, LetterCase letters) {
  const bool ignore_case = letters == LetterCase::Either;
  // to_lower_ascii keeps the length, so positions found in the lowered copy index the same
  // characters in the original, which is what gets copied.
  std::string lowered = ignore_case ? text::to_lower_ascii(text) : text;
  std::string needle = ignore_case ? text::to_lower_ascii(from) : std::string(from);
  std::string out;
  size_t start = 0;
  // Searching resumes after each match, so matches never overlap and inserted text is not searched
  // again; replacing "%7b%7btarget%7d%7d" in "/%7B%7btarget%7D%7D/" with "linux" gives "/linux/".
  for (size_t at; (at = lowered.find(needle, start)) != std::string::npos; start = at + needle.size())
    out.append(text, start, at - start).append(to);
  text = out.append(text, start);
}

class ReleaseService : public UpdateService {
 public:
  ReleaseService(UpdateServiceConfig config, MinisignPublicKey key, SemVer current)
      : config_(std::move(config)),
        key_(std::move(key)),
        current_(std::move(current)),
        target_(release_target(config_.executable_name)),
        user_agent_("korvalent-desktop-updater/" + config_.current_version) {}

  tl::expected<std::optional<OfferedUpdate>, CheckFailure> check() override {
    // Nothing here says the settings are unusable: those fail when the service is made.
    auto failed = [](std::string text) { return tl::unexpected(CheckFailure{.text = std::move(text)}); };
    std::optional<std::string> last_failure;
    std::optional<ReleaseManifest> manifest;
    // Endpoints are tried in order until one yields a manifest; a transport error or a manifest
    // that fails validation is recorded and the next endpoint is tried.
    for (const auto& endpoint : config_.endpoints) {
      auto url = expand(endpoint);
      auto answer = net::send({.url = url,
                                .headers = {{"Accept", "application/json"}, {"User-Agent", user_agent_}},
                                .max_body_bytes = kMaxManifestBytes,
                                .allow_plain_http = config_.allow_insecure_transport});
      if (!answer) {
        last_failure = answer.error().text;
        continue;
      }
      // 204 means no update is offered and ends the check at once, without trying further
      // endpoints.
      if (answer->status == 204) return std::nullopt;
      // Other non-2xx answers are skipped without recording anything, so if every endpoint answers
      // that way the generic message below is returned.
      if (answer->status < 200 || answer->status > 299) continue;
      auto json = parse_json_strict(answer->body);
      // Unlike an invalid manifest, a body that is not JSON ends the whole check rather than
      // moving on.
      if (!json) return failed("The release manifest from " + url + " is not JSON: " + json.error());
      auto parsed = parse_release_manifest(*json);
      if (!parsed) {
        last_failure = parsed.error();
        continue;
      }
      manifest = std::move(*parsed);
      break;
    }
    if (!manifest) return failed(last_failure.value_or("Could not fetch a valid release JSON from the remote"));
    // Compares by precedence, so an older version, or an equal one differing only in build
    // metadata, offers nothing.
    if (manifest->semver <= current_) return std::nullopt;
    auto asset = select_asset(*manifest, target_.platform_keys);
    if (!asset) return failed(asset.error());
    return OfferedUpdate{manifest->version, manifest->notes, asset->url, asset->signature};
  }

  Result<StagedArchive> download(const OfferedUpdate& update) override {
    // The download URL comes from the manifest, so the transport rule is applied again even though
    // the endpoints passed it.
    if (!config_.allow_insecure_transport && !is_secure_url(update.download_url))
      return fail("The release download URL must use a secure protocol like `https`.");
    // A signature that cannot work fails before anything is fetched.
    auto signature = read_signature(update.signature, key_);
    if (!signature) return fail(signature.error());
    if (!config_.bundle) return fail("Failed to determine updater package extract path.");
    auto staging = StagingFolder::create(*config_.bundle, target_.bundle_name);
    if (!staging) return fail(staging.error());

    // Written to disk and hashed as it arrives: the archive is never in
    // memory, and the digest is ready when the last byte is.
    auto file = staging->path() / kArchiveName;
    auto writer = os::FileWriter::create(file);
    if (!writer) return fail("Failed to write the update: " + writer.error());
    crypto::Blake2b512 hash;
    // Only an archive that is coming is reported, never an error page's body.
    std::optional<DownloadProgress> progress;
    // Does nothing until on_head has seen a 2xx status, and only when a callback is set.
    auto report = [&] {
      if (progress && config_.on_download_progress) config_.on_download_progress(*progress);
    };
    auto answer = net::send({.url = update.download_url,
                              .headers = {{"Accept", "application/octet-stream"}, {"User-Agent", user_agent_}},
                              .max_body_bytes = config_.max_archive_bytes,
                              .body_sink = [&](std::string_view piece) -> Status {
                                if (auto written = writer->write(piece); !written)
                                  return fail("Failed to write the update: " + written.error());
                                // A failed write returns before the piece is hashed, so the digest
                                // covers only bytes that reached the writer.
                                hash.update(crypto::bytes_of(piece));
                                if (progress) progress->received += piece.size();
                                report();
                                return {};
                              },
                              .on_head =
                                  [&](const net::Response& head) {
                                    if (head.status < 200 || head.status > 299) return;
                                    // total is none when the header is missing or not a plain
                                    // number.
                                    progress = DownloadProgress{.total = content_length(head)};
                                    report();
                                  },
                              .allow_plain_http = config_.allow_insecure_transport});
    if (!answer) return fail(answer.error().text);
    if (answer->status < 200 || answer->status > 299)
      return fail("Download request failed with status: " + net::status_text(answer->status));
    // The file must be complete before a legacy signature maps it back from disk.
    if (auto closed = writer->close(); !closed) return fail("Failed to write the update: " + closed.error());

    std::string digest = hash.finish();
    if (auto verified = check_downloaded(*signature, key_, file, digest); !verified) return fail(verified.error());
    // Carries the staging folder, archive path and digest into install.
    return StagedArchive{.staging = std::move(*staging), .file = std::move(file), .blake2b_512 = std::move(digest)};
  }

  Status install(const OfferedUpdate&, const StagedArchive& archive) override {
    if (!config_.bundle) return fail("Failed to determine updater package extract path.");
    return install_bundle(archive.file, archive.staging, *config_.bundle, target_);
  }

 private:
  std::string expand(std::string url) const {
    const std::pair<std::string, std::string> values[] = {{"current_version", config_.current_version},
                                                          {"target", target_.target},
                                                          {"arch", target_.arch},
                                                          {"bundle_type", target_.bundle_type}};
    for (const auto& [name, value] : values) {
      replace_all(url, "{{" + name + "}}", value, LetterCase::Exact);
      // Placeholders are replaced as {{name}} exactly and as %7B%7Bname%7D%7D in either hex case;
      // "/{{target}}/{{arch}}" on Linux x86_64 becomes "/linux/x86_64".
      replace_all(url, "%7B%7B" + name + "%7D%7D", value, LetterCase::Either);
    }
    return url;
  }

  // Declared first: the constructor builds target_ and user_agent_ from config_, which needs
  // config_ initialized before them.
  UpdateServiceConfig config_;
  MinisignPublicKey key_;
  SemVer current_;
  ReleaseTarget target_;
  std::string user_agent_;
};

}  // namespace

Result<std::unique_ptr<UpdateService>> make_release_service(const UpdateServiceConfig& config) {
  // Checks run in order: endpoints, transport, key presence, key decoding, running version; the
  // first problem found is the one reported.
  if (config.endpoints.empty()) return fail("Updater does not have any endpoints set.");
  if (auto secure = check_endpoint_security(config.endpoints, config.allow_insecure_transport); !secure)
    return fail(secure.error());
  if (text::is_blank(config.public_key))
    return fail("Updater does not have a public key set: build with one or set DESKTOP_UPDATER_PUBLIC_KEY.");
  auto key = decode_public_key(config.public_key);
  if (!key) return fail(key.error());
  auto current = parse_semver(config.current_version);
  if (!current) return fail("the running version " + config.current_version + " is not a semantic version");
  // config is copied into the service, which keeps it for its lifetime.
  return std::make_unique<ReleaseService>(config, std::move(*key), std::move(*current));
}

}  // namespace korvalent::desktop_update
