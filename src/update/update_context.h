#pragma once
// What the app keeps for updating itself, registered at start-up like the
// other managed states.
#include "platform/shared_run.h"
#include "update/service.h"
#include "update/update_state.h"

namespace korvalent::desktop_update {

struct UpdateContext {
  // The real service in the app; empty where there is none.
  UpdateServiceFactory service;
  // The apply run in progress, which the loop and the page share.
  SharedRun<DesktopAppUpdateState> run;
};

}  // namespace korvalent::desktop_update
