#pragma once
// The build's own assets, served from memory under the shell's own scheme and
// host. "invalid" is a reserved top-level domain: no server on any network can
// ever answer for this host, so letting its addresses load stays local.
#include <map>
#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace korvalent::platform::gtk {

inline constexpr std::string_view kAssetScheme = "korvalent";
inline constexpr std::string_view kAssetHost = "app.invalid";

using Assets = std::map<std::string, std::string_view>;

// The address of a page of the assets ("index.html" or "index.html?x=1").
std::string asset_url(std::string_view page);

// The asset path that url names, when url is under the shell's own scheme and
// host; "/" names "index.html".
std::optional<std::string> asset_path_of(const char* url);

std::string_view content_type_of(std::string_view path);

// Answers one request of the scheme: the asset with its content type, or a
// 404 page when there is no such asset.
void serve_asset(WebKitURISchemeRequest* request, const Assets& assets);

}  // namespace korvalent::platform::gtk
