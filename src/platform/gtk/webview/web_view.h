#pragma once
// One WebKit webview with the page of the build's assets, the page's way to
// the shell, and the navigation hook.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/glib/gobject_ptr.h"
#include "platform/gtk/protocol/web_engine.h"
#include "platform/gtk/webview/bridge_transport.h"

namespace korvalent::platform::gtk {

class WebKitView final : public WebView {
 public:
  WebKitView(const WindowConfig& config, WebKitWebContext* context, Dispatch dispatch,
             AskNavigation ask_navigation);
  ~WebKitView() override;
  WebKitView(const WebKitView&) = delete;
  WebKitView& operator=(const WebKitView&) = delete;

  GtkWidget* widget() override { return GTK_WIDGET(view_.get()); }
  void eval(const std::string& script) override;
  void retire() override;

 private:
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);

  std::string label_;
  glib::GObjectPtr<WebKitWebView> view_;  // one reference of our own, so either side may go first
  std::unique_ptr<BridgeTransport> transport_;
  AskNavigation ask_navigation_;
  // Dropped when the view retires: answers that come later refuse.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvalent::platform::gtk
