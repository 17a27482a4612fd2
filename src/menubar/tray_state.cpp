#include "menubar/tray_state.h"

namespace korvalent {

void TrayState::invalidate() {
  render_cache.with([](auto& cached) { cached.reset(); });
  docker_probe_cache.with([](auto& cached) { cached.reset(); });
}

}  // namespace korvalent
