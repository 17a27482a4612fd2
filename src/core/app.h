#pragma once
// The application context every subsystem reaches through an AppHandle: the
// window shell, the build context and the managed states registered at set-up.
#include <functional>
#include <memory>

#include "core/build_context.h"
#include "platform/guarded.h"
#include "platform/shell.h"

namespace korvalent::gateway {
struct SidecarState;
}
namespace korvalent::menubar {
struct TrayState;
}
namespace korvalent::browser_pairing {
struct BrowserPairState;
}
namespace korvalent::desktop_update {
struct UpdateContext;
}

namespace korvalent::core {

struct DesktopShellLockState;

// One value per type, registered once during set-up and fetched from any
// thread afterwards; fetching before registration gives nullptr.
template <class T>
class Managed {
 public:
  bool manage(std::shared_ptr<T> value) {
    return value_
        .with([&](std::shared_ptr<T>& held) {
          if (held) return false;
          held = std::move(value);
          return true;
        })
        .value_or(false);
  }
  std::shared_ptr<T> get() const {
    return value_.with([](const std::shared_ptr<T>& held) { return held; }).value_or(nullptr);
  }

 private:
  mutable Guarded<std::shared_ptr<T>> value_;
};

struct AppContext {
  AppContext(platform::Shell& shell_ref, BuildContext build_context)
      : shell(shell_ref), build(std::move(build_context)) {}

  platform::Shell& shell;
  const BuildContext build;
  Managed<gateway::SidecarState> sidecar;
  Managed<menubar::TrayState> tray;
  Managed<browser_pairing::BrowserPairState> pairing;
  Managed<DesktopShellLockState> lock;
  Managed<desktop_update::UpdateContext> update;
  // Hooks start-up sets, so a lower layer can ask for what is built above it.
  // Runs each time this computer's workspace is recorded (the start-at-login
  // entry follows pairing).
  std::function<void()> on_paired;
  // Shows the window that says something is broken, when reconnecting fails.
  std::function<void()> on_reconnect_failed;
};

// Cheap to copy; worker threads take their own copy.
using AppHandle = std::shared_ptr<AppContext>;

}  // namespace korvalent::core
