/*
 * Loads the web engine module from the given folder, checks that its version matches this app's,
 * and has the module build an engine over the shared assets.
 */
#include "platform/gtk/protocol/web_engine.h"

#include "platform/os/shared_library.h"

namespace korvalent::platform::gtk {

Result<std::unique_ptr<WebEngine>> open_web_engine(const std::filesystem::path& folder,
                                                   std::shared_ptr<const Assets> assets) {
  // By its full path only; a module once opened stays, as WebKit cannot be
  // unloaded safely.
  const std::filesystem::path path = folder / kWebEngineModuleFile;
  auto symbol = os::library_symbol(path, kWebEngineModuleEntry);
  if (!symbol) return fail(symbol.error());
  auto entry = reinterpret_cast<WebEngineModuleEntry>(*symbol);
  const WebEngineModule* module = entry();
  // A null module or a module of any other version is refused here, so make_engine is reached only
  // through a module of the expected version.
  if (!module || module->version != kWebEngineModuleVersion)
    return fail(path.string() + " is a web engine module of version " +
                (module ? std::to_string(module->version) : std::string("none")) + ", this app needs version " +
                std::to_string(kWebEngineModuleVersion) + ".");
  return module->make_engine(std::move(assets));
}

}  // namespace korvalent::platform::gtk
