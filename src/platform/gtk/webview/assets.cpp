#include "platform/gtk/webview/assets.h"

#include <array>
#include <utility>

#include "platform/glib/gobject_ptr.h"

namespace korvalent::platform::gtk {

std::string asset_url(std::string_view page) {
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return std::string(kAssetScheme) + "://" + std::string(kAssetHost) + "/" + std::string(page);
}

std::optional<std::string> asset_path_of(const char* url) {
  // A null URL, such as a view's address before anything has loaded, names no asset.
  if (!url) return std::nullopt;
  GUri* parsed = g_uri_parse(url, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return std::nullopt;
  std::optional<std::string> path;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  // Scheme and host match in any letter case. A URL with user info or an explicit port names no
  // asset, even on the right host.
  if (scheme && host && g_ascii_strcasecmp(scheme, std::string(kAssetScheme).c_str()) == 0 &&
      g_ascii_strcasecmp(host, std::string(kAssetHost).c_str()) == 0 && !g_uri_get_userinfo(parsed) &&
      g_uri_get_port(parsed) == -1) {
    std::string_view p = g_uri_get_path(parsed);
    while (!p.empty() && p.front() == '/') p.remove_prefix(1);
    path = p.empty() ? std::string("index.html") : std::string(p);
  }
  g_uri_unref(parsed);
  return path;
}

std::string_view content_type_of(std::string_view path) {
  // The first ending that matches wins, and matching is case-sensitive, so "LOGO.PNG" falls
  // through to application/octet-stream.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> types{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  for (const auto& [ending, type] : types)
    if (path.ends_with(ending)) return type;
  return "application/octet-stream";
}

namespace {

void respond(WebKitURISchemeRequest* request, int status, std::string_view content_type,
             std::string_view body) {
  // g_bytes_new copies the body, so the caller's view of the asset does not need to outlive the
  // response.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  glib::GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  glib::GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(content_type).c_str());
  // The content type is also set as an explicit header, next to the response's own content type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", std::string(content_type).c_str());
  // Takes the headers.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void serve_asset(WebKitURISchemeRequest* request, const Assets& assets) {
  auto path = asset_path_of(webkit_uri_scheme_request_get_uri(request));
  // A URL outside the scheme or host gets the same 404 as a missing asset.
  auto found = path ? assets.find(*path) : assets.end();
  if (found == assets.end()) {
    respond(request, 404, "text/plain; charset=utf-8", "Not Found");
    return;
  }
  respond(request, 200, content_type_of(found->first), found->second);
}

}  // namespace korvalent::platform::gtk
