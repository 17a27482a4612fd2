#pragma once
// The web engine of the window host. WebKitGTK and JavaScriptCore live in a
// module of their own (libkorvalent-webview.so beside the executable), which
// the host opens. This header is all the two share; it names no WebKit type.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/shell.h"

typedef struct _GtkWidget GtkWidget;

namespace korvalent::platform::gtk {

// The build's own assets, served from memory under the shell's own scheme and
// host. "invalid" is a reserved top-level domain: no server on any network can
// ever answer for this host, so letting its addresses load stays local.
inline constexpr std::string_view kAssetScheme = "korvalent";
inline constexpr std::string_view kAssetHost = "app.invalid";
using Assets = std::map<std::string, std::string_view>;

// Hands one page call to the shell, which answers it through reply.
using Dispatch = std::function<void(const std::string& name, const Json& args,
                                    std::function<void(CommandResult)> reply)>;
// Asks whether the page may go to url; the navigation waits until decide is
// called, at most once.
using AskNavigation = std::function<void(const std::string& url, std::function<void(bool allowed)> decide)>;

// One webview with its page, for a GTK window to hold.
class WebView {
 public:
  virtual ~WebView() = default;
  virtual GtkWidget* widget() = 0;
  // Queues the script; a script that throws is reported on standard error.
  virtual void eval(const std::string& script) = 0;
  // Stops the page's calls and the navigation hook, for a window that goes.
  virtual void retire() = 0;
};

// One web context for all windows; each view loads config.page with
// config.init_script and asks before every navigation (config.on_navigation
// is not used).
class WebEngine {
 public:
  virtual ~WebEngine() = default;
  virtual std::unique_ptr<WebView> create_view(const WindowConfig& config, Dispatch dispatch,
                                               AskNavigation ask_navigation) = 0;
};

// What the module's entry point answers. Both halves come from one build; the
// version turns a module left from another one into an error instead of a
// crash. Raise it whenever anything in this header changes.
inline constexpr uint32_t kWebEngineModuleVersion = 2;
struct WebEngineModule {
  uint32_t version;  // first, so that it can be read whatever follows
  std::unique_ptr<WebEngine> (*make_engine)(std::shared_ptr<const Assets> assets);
};
inline constexpr const char* kWebEngineModuleFile = "libkorvalent-webview.so";
inline constexpr const char* kWebEngineModuleEntry = "korvalent_web_engine_module";
using WebEngineModuleEntry = const WebEngineModule* (*)();

// Opens the module in folder and makes the engine; the loader's own text when
// the module is missing, broken or of another version.
[[nodiscard]] Result<std::unique_ptr<WebEngine>> open_web_engine(const std::filesystem::path& folder,
                                                                 std::shared_ptr<const Assets> assets);

}  // namespace korvalent::platform::gtk
