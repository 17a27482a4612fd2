#include "menubar/tray_state.h"

namespace korvalent::menubar {

void TrayState::invalidate() {
  // One lock after the other, the probe cache first; never both at once.
  docker_probe_cache.with([](auto& cached) { cached.reset(); });
  render_cache.with([](auto& cached) { cached.reset(); });
}

}  // namespace korvalent::menubar
