#pragma once
// The update runs: a check only, and a check that goes on to download, install
// and restart. Both run on the calling thread (the task pool, or the update
// loop) and answer a record; failures travel inside it.
#include "core/app.h"
#include "desktop_update/update_state.h"
#include "platform/json.h"
#include "platform/result.h"

namespace korvalent::desktop_update {

DesktopAppUpdateState desktop_update_look(const core::AppHandle& app);

// One run at a time: a call that comes while a run is in progress waits for
// that run and answers its record, so nothing is downloaded twice and two
// runs never pause the gateway or install together. Once a run has asked for
// the restart, every later call answers that record.
DesktopAppUpdateState desktop_update_apply(const core::AppHandle& app);

// The page commands; each answers the record as JSON.
[[nodiscard]] Result<Json> desktop_app_update_check(const core::AppHandle& app);
[[nodiscard]] Result<Json> desktop_app_update_install(const core::AppHandle& app);

}  // namespace korvalent::desktop_update
