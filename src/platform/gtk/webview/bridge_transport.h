#pragma once
// The page-side invoke of one window and its way to the native side: a
// WebKit script message handler with reply.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "platform/glib/gobject_ptr.h"
#include "platform/gtk/protocol/web_engine.h"

namespace korvalent::platform::gtk {

class BridgeTransport {
 public:
  // Adds the page-side object window.__KORVALENT_SHELL__ to manager as a
  // document-start script; add the window's own init script after this, so
  // it can rely on the object.
  BridgeTransport(WebKitUserContentManager* manager, WebKitWebView* view, Dispatch dispatch);
  ~BridgeTransport();
  BridgeTransport(const BridgeTransport&) = delete;
  BridgeTransport& operator=(const BridgeTransport&) = delete;

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  void handle(JSCValue* value, WebKitScriptMessageReply* reply);

  glib::GObjectPtr<WebKitUserContentManager> manager_;
  WebKitWebView* view_;
  Dispatch dispatch_;
  std::string token_;
};

}  // namespace korvalent::platform::gtk
