#include "platform/gtk/webview/web_context.h"

#include <string>

namespace korvalent::platform::gtk {

namespace {

using SharedAssets = std::shared_ptr<const Assets>;

void on_asset_request(WebKitURISchemeRequest* request, gpointer assets) {
  serve_asset(request, **static_cast<SharedAssets*>(assets));
}

}  // namespace

glib::GObjectPtr<WebKitWebContext> make_web_context(std::shared_ptr<const Assets> assets) {
  glib::GObjectPtr<WebKitWebContext> context(webkit_web_context_new_ephemeral());
  const std::string scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(
      context.get(), scheme.c_str(), on_asset_request, new SharedAssets(std::move(assets)),
      [](gpointer held) { delete static_cast<SharedAssets*>(held); });
  // The app's own page is a secure context, as it would be over https.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context.get()), scheme.c_str());
  return context;
}

glib::GObjectPtr<WebKitSettings> make_web_settings() {
  glib::GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  WebKitSettings* s = settings.get();
  // Software rendering: works on any X server (Xvfb included) and costs no GPU
  // process for a page this small.
  webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Features the page never uses stay off, so nothing that reaches the window
  // can use them either. (None of these, nor the cache model or page cache,
  // saved memory when measured with scripts/measure-memory: the window's
  // memory is WebKit's libraries and the GL driver.)
  webkit_settings_set_enable_html5_database(s, FALSE);
  webkit_settings_set_enable_webgl(s, FALSE);
  webkit_settings_set_enable_webaudio(s, FALSE);
  webkit_settings_set_enable_mediasource(s, FALSE);
  webkit_settings_set_enable_media_stream(s, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(s, FALSE);
#else
  webkit_settings_set_enable_developer_extras(s, TRUE);
#endif
  return settings;
}

}  // namespace korvalent::platform::gtk
