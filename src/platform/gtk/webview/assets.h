#pragma once
// The build's own assets as WebKit asks for them, under the shell's own
// scheme and host.
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/gtk/protocol/web_engine.h"

namespace korvalent::platform::gtk {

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
