/*
 * Assembles an UpdateServiceConfig from the build settings. DESKTOP_UPDATER_PUBLIC_KEY,
 * DESKTOP_UPDATER_ENDPOINTS or GITHUB_REPOSITORY may override the key and endpoints, and the
 * result goes to the service factory held in the app's registered UpdateContext. The environment
 * is read on every call, and the factory's failure text is passed back with a prefix.
 */
#include "desktop_update/builder.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "desktop_update/endpoints.h"
#include "desktop_update/site.h"
#include "desktop_update/update_context.h"
#include "platform/net/url.h"
#include "platform/os/environment.h"
#include "platform/os/paths.h"
#include "platform/text/utf8.h"

namespace korvalent::desktop_update {
namespace {

constexpr std::string_view kGithubOrigin = "https://github.com";

// The variable's value when it is set, not empty, and valid UTF-8.
std::optional<std::string> unicode_env(const char* name) {
  auto value = os::env(name);
  if (!value || !text::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::vector<std::string> split_endpoints(std::string_view list) {
  std::vector<std::string> pieces;
  for (;;) {
    auto comma = list.find(',');
    // For "a, ,b," this gives {"a", "b"}: blank pieces are dropped, and the last piece is taken
    // once no comma remains.
    auto piece = text::trim(list.substr(0, comma));
    if (!piece.empty()) pieces.emplace_back(piece);
    if (comma == std::string_view::npos) return pieces;
    list.remove_prefix(comma + 1);
  }
}

// The replacement endpoint list from the environment, none when the
// environment names none, or the failure's text.
Result<std::optional<std::vector<std::string>>> endpoints_from_env() {
  if (auto listed = unicode_env("DESKTOP_UPDATER_ENDPOINTS")) {
    auto pieces = split_endpoints(*listed);
    // A list holding only blanks counts as unset and falls through to GITHUB_REPOSITORY.
    if (!pieces.empty()) {
      // One malformed piece fails the whole configuration rather than being skipped.
      for (const auto& piece : pieces)
        if (auto parsed = net::check_absolute_url(piece); !parsed)
          return fail("Invalid DESKTOP_UPDATER_ENDPOINTS value: " + parsed.error());
      return pieces;
    }
  }
  if (auto repository = unicode_env("GITHUB_REPOSITORY"); repository && !text::is_blank(*repository)) {
    // The trimmed repository name goes between the GitHub origin and the path of the latest
    // release's latest.json download.
    std::string endpoint = std::string(kGithubOrigin) + "/" + std::string(text::trim(*repository)) +
                           "/releases/latest/download/latest.json";
    if (auto parsed = net::check_absolute_url(endpoint); !parsed)
      return fail("Invalid derived updater endpoint: " + parsed.error());
    return std::vector<std::string>{endpoint};
  }
  return std::nullopt;
}

}  // namespace

Result<std::unique_ptr<desktop_update::UpdateService>> desktop_update_builder(const core::AppHandle& app) {
  desktop_update::UpdateServiceConfig config;
  config.endpoints = app->build.updater.endpoints;
  config.public_key = app->build.updater.pubkey;
  config.current_version = app->build.version;
  config.allow_insecure_transport = app->build.updater.allow_insecure_transport;
  config.executable_name = app->build.main_executable_name;
  if (auto executable = os::executable_path()) config.bundle = desktop_update::find_bundle(*executable);

  // A blank key leaves the build's key in place; a key that is set is trimmed.
  if (auto key = unicode_env("DESKTOP_UPDATER_PUBLIC_KEY"); key && !text::is_blank(*key))
    config.public_key = std::string(text::trim(*key));

  auto replacement = endpoints_from_env();
  if (!replacement) return fail(replacement.error());
  if (*replacement) {
    // Only an endpoint list taken from the environment is checked for https here, against the
    // build's own allow_insecure_transport flag.
    if (auto secure = desktop_update::check_endpoint_security(**replacement, config.allow_insecure_transport); !secure)
      return fail("Failed to configure updater endpoints: " + secure.error());
    config.endpoints = std::move(**replacement);
  }

  auto update = app->update.get();
  // The UpdateContext must be registered before this runs, with its service factory set.
  if (!update || !update->service)
    return fail("Failed to initialize desktop updater: this app has no update service");
  // The progress callback is copied into the config before the factory sees it.
  config.on_download_progress = update->on_download_progress;
  auto service = update->service(config);
  if (!service) return fail("Failed to initialize desktop updater: " + service.error());
  return service;
}

}  // namespace korvalent::desktop_update
