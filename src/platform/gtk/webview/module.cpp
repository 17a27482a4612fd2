// The module's one entry point, which the GTK shell looks up after opening it.
#include "platform/glib/gobject_ptr.h"
#include "platform/gtk/protocol/web_engine.h"
#include "platform/gtk/webview/web_context.h"
#include "platform/gtk/webview/web_view.h"

namespace korvalent::platform::gtk {

namespace {

class WebKitEngine final : public WebEngine {
 public:
  // The context is made once per engine, and every view this engine creates shares it.
  explicit WebKitEngine(std::shared_ptr<const Assets> assets) : context_(make_web_context(std::move(assets))) {}

  std::unique_ptr<WebView> create_view(const WindowConfig& config, Dispatch dispatch,
                                       AskNavigation ask_navigation) override {
    return std::make_unique<WebKitView>(config, context_.get(), std::move(dispatch), std::move(ask_navigation));
  }

 private:
  glib::GObjectPtr<WebKitWebContext> context_;
};

std::unique_ptr<WebEngine> make_engine(std::shared_ptr<const Assets> assets) {
  return std::make_unique<WebKitEngine>(std::move(assets));
}

// A static table that holds the module version and the engine factory; its address stays valid for
// as long as the module is loaded.
constexpr WebEngineModule kModule{kWebEngineModuleVersion, make_engine};

}  // namespace

}  // namespace korvalent::platform::gtk

// Exported with C linkage and default visibility so the symbol can be found by this unmangled name
// after the library is opened.
extern "C" __attribute__((visibility("default"))) const korvalent::platform::gtk::WebEngineModule*
korvalent_web_engine_module() {
  return &korvalent::platform::gtk::kModule;
}
