#pragma once
// WebKit's side of the shell: one context for all windows, settings for one
// small local page.
#include <webkit2/webkit2.h>

#include <memory>

#include "platform/glib/gobject_ptr.h"
#include "platform/gtk/webview/assets.h"

namespace korvalent::platform::gtk {

// Made with the first window, so that no WebKit helper process runs before a
// window is needed. Nothing of the page is kept on disk.
glib::GObjectPtr<WebKitWebContext> make_web_context(std::shared_ptr<const Assets> assets);

glib::GObjectPtr<WebKitSettings> make_web_settings();

}  // namespace korvalent::platform::gtk
