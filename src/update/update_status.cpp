/*
 * Builds the update state records that an update run reports. desktop_update_status fills every
 * field from its arguments, the running build's version and the update site, and
 * desktop_update_unconfigured is the shorthand for a build that cannot update.
 */
#include "update/update_status.h"

namespace korvalent {

DesktopAppUpdateState desktop_update_status(const AppHandle& app, const desktop_update::UpdateSite& site,
                                            bool configured, bool available, UpdateRunState state,
                                            std::optional<std::string> version, std::optional<std::string> body,
                                            std::optional<std::string> detail) {
  // Aggregate initialisation fills the fields in declaration order, so this argument order must
  // follow the struct's member order.
  return DesktopAppUpdateState{configured,      available,       app->build.version,
                               std::move(version), std::move(body), state,
                               std::move(detail), std::string(site.code()), site.action()};
}

DesktopAppUpdateState desktop_update_unconfigured(const AppHandle& app, const desktop_update::UpdateSite& site,
                                                  std::optional<std::string> detail) {
  // A detail passed by the caller is kept; only a missing one gets this default text.
  if (!detail) detail = "This build has no update endpoint or signing key, so it cannot be updated.";
  // An unconfigured build is reported as neither configured nor available, with no version or
  // release notes.
  return desktop_update_status(app, site, false, false, UpdateRunState::Unconfigured, std::nullopt, std::nullopt,
                               std::move(detail));
}

}  // namespace korvalent
