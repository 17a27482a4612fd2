#pragma once
// The menu-bar item's managed state; each field has a lock of its own.
#include <optional>

#include "agent_computer_status/status_types.h"
#include "menubar/model_types.h"
#include "platform/guarded.h"

namespace korvalent::menubar {

struct TrayState {
  Guarded<std::optional<TrayRender>> render_cache;
  Guarded<std::optional<TrayUpdateLine>> update_line;
  agent_computer_status::DockerProbeCache docker_probe_cache;
  // The main window shows the menu's lines and controls in place of the
  // setup flow: the item's face on a desktop whose panel shows none.
  Guarded<bool> shown_in_window{false};

  // Forgets the last render and the last container-engine probe, so the next
  // refresh resolves and shows everything afresh. A broken lock is skipped.
  void invalidate();
};

}  // namespace korvalent::menubar
