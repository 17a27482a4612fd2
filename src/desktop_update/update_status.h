#pragma once
// How every update record is made: the running version and the install site
// of the same run come with each one.
#include <optional>
#include <string>

#include "core/app.h"
#include "desktop_update/site.h"
#include "desktop_update/update_state.h"

namespace korvalent::desktop_update {

// What a run found, beside the running version and the site the record
// takes from elsewhere.
struct UpdateOutcome {
  bool configured = false;
  bool available = false;
  UpdateRunState state = UpdateRunState::UpToDate;
  std::optional<std::string> version;
  std::optional<std::string> body;
  std::optional<std::string> detail;
};

DesktopAppUpdateState desktop_update_status(const core::AppHandle& app, const desktop_update::UpdateSite& site,
                                            UpdateOutcome outcome);

// A build whose updates are not set up: the given detail, or the standard one.
DesktopAppUpdateState desktop_update_unconfigured(const core::AppHandle& app, const desktop_update::UpdateSite& site,
                                                  std::optional<std::string> detail);

}  // namespace korvalent::desktop_update
