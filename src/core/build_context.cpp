/*
 * Builds the BuildContext from the compiled-in settings by copying each field, then rejects a
 * build whose web origin lacks an https prefix or whose embedded setup page is empty. The update
 * and OpenAI settings are filled in last.
 */
#include "core/build_context.h"

#include "core/build_settings.h"

namespace korvalent::embedded {
extern const std::string_view setup_page_html;
}

namespace korvalent::core {

Result<BuildContext> make_build_context() {
  BuildContext context;
  context.product_name = build_settings::kProductName;
  context.main_executable_name = build_settings::kMainExecutableName;
  context.version = build_settings::kVersion;
  context.bundle_id = build_settings::kBundleId;
  context.web_origin = build_settings::kWebOrigin;
  context.repository_root = build_settings::kRepositoryRoot;
  if (context.web_origin.rfind("https://", 0) != 0)
    return fail("the product web origin is not an https address: " + context.web_origin);
  if (embedded::setup_page_html.empty()) return fail("the setup page is missing from this build");
  context.assets.emplace("index.html", embedded::setup_page_html);
  // An empty endpoint setting leaves the endpoint list empty rather than holding one blank entry.
  if (*build_settings::kUpdateEndpoint) context.updater.endpoints = {build_settings::kUpdateEndpoint};
  context.updater.pubkey = build_settings::kUpdatePublicKey;
  context.updater.allow_insecure_transport = build_settings::kUpdateAllowInsecureTransport;
  context.openai = {build_settings::kOpenAiSignInOrigin, build_settings::kOpenAiApiOrigin,
                    build_settings::kOpenAiClientId};
  return context;
}

}  // namespace korvalent::core
