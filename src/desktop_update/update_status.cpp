/*
 * Builds each run record from the outcome a step reports and the site assessed for the run. The
 * running version comes from the app's build, and the code and advice come from the site. Callers
 * therefore describe only what happened.
 */
#include "desktop_update/update_status.h"

namespace korvalent::desktop_update {

DesktopAppUpdateState desktop_update_status(const core::AppHandle& app, const desktop_update::UpdateSite& site,
                                            UpdateOutcome outcome) {
  // The action follows the site alone, so an installable site gives none even when the run failed.
  return DesktopAppUpdateState{.configured = outcome.configured,
                               .available = outcome.available,
                               .current_version = app->build.version,
                               .version = std::move(outcome.version),
                               .body = std::move(outcome.body),
                               .state = outcome.state,
                               .detail = std::move(outcome.detail),
                               .site_code = std::string(site.code()),
                               .action = site.action()};
}

DesktopAppUpdateState desktop_update_unconfigured(const core::AppHandle& app, const desktop_update::UpdateSite& site,
                                                  std::optional<std::string> detail) {
  // Only a missing detail gets this sentence; text the caller passes is kept. configured false is
  // what tells the page this build cannot update, unlike a failed run.
  if (!detail) detail = "This build has no update endpoint or signing key, so it cannot be updated.";
  return desktop_update_status(app, site,
                               {.configured = false,
                                .available = false,
                                .state = UpdateRunState::Unconfigured,
                                .detail = std::move(detail)});
}

}  // namespace korvalent::desktop_update
