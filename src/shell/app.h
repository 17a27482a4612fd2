#pragma once
// The application context every subsystem reaches through an AppHandle: the
// window shell, the build context and the managed states registered at set-up.
#include <functional>
#include <memory>
#include <mutex>

#include "platform/shared_run.h"
#include "platform/shell.h"
#include "shell/build_context.h"
#include "update/service.h"
#include "update/update_state.h"

namespace korvalent {

struct SidecarState;
struct TrayState;
struct BrowserPairState;
struct DesktopShellLockState;

// One value per type, registered once during set-up and fetched from any
// thread afterwards; fetching before registration gives nullptr.
template <class T>
class Managed {
 public:
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    if (value_) return false;
    value_ = std::move(value);
    return true;
  }
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<T> value_;
};

struct AppContext {
  AppContext(platform::Shell& shell_ref, BuildContext build_context)
      : shell(shell_ref), build(std::move(build_context)) {}

  platform::Shell& shell;
  const BuildContext build;
  Managed<SidecarState> sidecar;
  Managed<TrayState> tray;
  Managed<BrowserPairState> pairing;
  Managed<DesktopShellLockState> lock;
  // Set by start-up to the real service; empty in a shell without one.
  desktop_update::UpdateServiceFactory update_service;
  // The apply run in progress, which the loop and the page share.
  SharedRun<DesktopAppUpdateState> update_run;
  // Set by start-up; runs each time this computer's workspace is recorded, so
  // what follows pairing (the start-at-login entry) need not be known below.
  std::function<void()> on_paired;
};

// Cheap to copy; worker threads take their own copy.
using AppHandle = std::shared_ptr<AppContext>;

}  // namespace korvalent
