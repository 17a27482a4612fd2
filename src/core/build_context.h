#pragma once
// Everything fixed when the app was built: identity, version, its page, the
// update service's settings and where the OpenAI sign-in goes.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace korvalent::core {

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // empty: this build has no update configuration
  bool allow_insecure_transport = false;  // plain-http release servers (local testing only)
};

struct OpenAiSettings {
  std::string sign_in_origin;  // "/oauth/authorize" and "/oauth/token" are appended
  std::string api_origin;      // the access token's account claims are keyed under it
  std::string client_id;
};

struct BuildContext {
  std::string product_name;
  std::string main_executable_name;
  std::string version;
  std::string bundle_id;
  std::string web_origin;
  std::string repository_root;
  // The build's own assets, served by the window shell: only the setup page.
  std::map<std::string, std::string_view> assets;
  UpdaterSettings updater;
  OpenAiSettings openai;
};

// Fails when a setting baked into this build is unusable.
[[nodiscard]] Result<BuildContext> make_build_context();

}  // namespace korvalent::core
