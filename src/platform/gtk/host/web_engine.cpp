#include "platform/gtk/protocol/web_engine.h"

#include <dlfcn.h>

namespace korvalent::platform::gtk {

namespace {

std::string last_dl_error() {
  const char* text = dlerror();
  return text ? text : "unknown error";
}

}  // namespace

Result<std::unique_ptr<WebEngine>> open_web_engine(const std::filesystem::path& folder,
                                                   std::shared_ptr<const Assets> assets) {
  // By its full path only: no search path or environment variable can put
  // another library in its place. A module once opened stays, as WebKit
  // cannot be unloaded safely.
  const std::filesystem::path path = folder / kWebEngineModuleFile;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return fail(last_dl_error());
  auto entry = reinterpret_cast<WebEngineModuleEntry>(dlsym(handle, kWebEngineModuleEntry));
  if (!entry) return fail(last_dl_error());
  const WebEngineModule* module = entry();
  if (!module || module->version != kWebEngineModuleVersion)
    return fail(path.string() + " is a web engine module of version " +
                (module ? std::to_string(module->version) : std::string("none")) + ", this app needs version " +
                std::to_string(kWebEngineModuleVersion) + ".");
  return module->make_engine(std::move(assets));
}

}  // namespace korvalent::platform::gtk
