// A web engine module as a build of another version would leave it: the entry
// point is there, its version is not this program's. Its engine would be
// usable, so only the version check can keep the shell from taking it.
#include "platform/gtk/protocol/web_engine.h"

namespace {

using namespace korvalent::platform;
using gtk::Assets;
using gtk::WebEngine;
using gtk::WebEngineModule;

class OtherEngine final : public WebEngine {
 public:
  std::unique_ptr<gtk::WebView> create_view(const WindowConfig&, gtk::Dispatch, gtk::AskNavigation) override {
    return nullptr;
  }
};

std::unique_ptr<WebEngine> make_engine(std::shared_ptr<const Assets>) { return std::make_unique<OtherEngine>(); }

constexpr WebEngineModule kModule{gtk::kWebEngineModuleVersion + 1, make_engine};

}  // namespace

extern "C" __attribute__((visibility("default"))) const WebEngineModule* korvalent_web_engine_module() {
  return &kModule;
}
