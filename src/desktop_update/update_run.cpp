#include "desktop_update/update_run.h"

#include <type_traits>

#include "desktop_update/builder.h"
#include "desktop_update/busy_reason.h"
#include "desktop_update/site.h"
#include "desktop_update/update_context.h"
#include "desktop_update/update_status.h"
#include "gateway/stopping.h"

namespace korvalent::desktop_update {
namespace {

using desktop_update::CheckFailure;
using desktop_update::OfferedUpdate;
using desktop_update::UpdateSite;

DesktopAppUpdateState cannot_update(const core::AppHandle& app, const UpdateSite& site) {
  return desktop_update_status(
      app, site,
      {.configured = true, .available = false, .state = UpdateRunState::CannotUpdate, .detail = site.detail()});
}

DesktopAppUpdateState up_to_date(const core::AppHandle& app, const UpdateSite& site, const char* detail) {
  return desktop_update_status(
      app, site, {.configured = true, .available = false, .state = UpdateRunState::UpToDate, .detail = detail});
}

DesktopAppUpdateState check_failed(const core::AppHandle& app, const UpdateSite& site, std::string detail) {
  return desktop_update_status(
      app, site,
      {.configured = true, .available = false, .state = UpdateRunState::Failed, .detail = std::move(detail)});
}

// A record about the offered release: it keeps the release's version and notes.
DesktopAppUpdateState about_offer(const core::AppHandle& app, const UpdateSite& site, const OfferedUpdate& offer,
                                  UpdateRunState state, std::string detail) {
  return desktop_update_status(app, site,
                               {.configured = true,
                                .available = true,
                                .state = state,
                                .version = offer.version,
                                .body = offer.body,
                                .detail = std::move(detail)});
}

DesktopAppUpdateState deferred(const core::AppHandle& app, const UpdateSite& site, std::string reason) {
  return desktop_update_status(
      app, site,
      {.configured = true, .available = true, .state = UpdateRunState::Deferred, .detail = std::move(reason)});
}

// A service step that throws fails as one that answers a failure does, so the
// run's own handling (resuming the gateway after a failed install) applies.
template <class Step>
std::invoke_result_t<Step> without_throwing(Step&& step) {
  try {
    return step();
  } catch (...) {
    if constexpr (std::is_same_v<typename std::invoke_result_t<Step>::error_type, CheckFailure>)
      return tl::unexpected(CheckFailure{.text = current_exception_text()});
    else
      return fail(current_exception_text());
  }
}

DesktopAppUpdateState apply_once(const core::AppHandle& app, const UpdateSite& site) {
  if (site.kind != UpdateSite::Kind::Installable) return cannot_update(app, site);
  // Before any server is asked: an attempt under way keeps the app as it is.
  if (auto busy = desktop_update_busy_reason(app)) return deferred(app, site, std::move(*busy));

  auto service = desktop_update_builder(app);
  if (!service) return desktop_update_unconfigured(app, site, service.error());
  auto checked = without_throwing([&] { return (*service)->check(); });
  if (!checked) return check_failed(app, site, checked.error().text);
  if (!*checked) return up_to_date(app, site, "Korvalent is already up to date.");
  const OfferedUpdate& offer = **checked;

  auto archive = without_throwing([&] { return (*service)->download(offer); });
  if (!archive)
    return about_offer(app, site, offer, UpdateRunState::Failed, "Could not download the update: " + archive.error());
  // Asked again: a connection attempt started during a long download still
  // keeps the gateway from being paused.
  if (auto busy = desktop_update_busy_reason(app))
    return about_offer(app, site, offer, UpdateRunState::Deferred, std::move(*busy));

  // The gateway is paused only here, between a verified download and the
  // install, so every earlier failure leaves it serving.
  const gateway::PausedGateway paused = gateway::quiesce_gateway_for_update(app);
  if (auto installed = without_throwing([&] { return (*service)->install(offer, *archive); }); !installed) {
    gateway::resume_gateway_after_failed_update(app, paused);
    return about_offer(app, site, offer, UpdateRunState::Failed, "Could not install the update: " + installed.error());
  }
  app->shell.restart();
  return about_offer(app, site, offer, UpdateRunState::Updating, "Restarting Korvalent to finish the update.");
}

}  // namespace

DesktopAppUpdateState desktop_update_look(const core::AppHandle& app) {
  UpdateSite site = desktop_update::resolve_site();
  if (site.kind != UpdateSite::Kind::Installable) return cannot_update(app, site);
  auto service = desktop_update_builder(app);
  if (!service) return desktop_update_unconfigured(app, site, service.error());
  auto checked = without_throwing([&] { return (*service)->check(); });
  if (!checked) {
    if (checked.error().kind == CheckFailure::Kind::Unconfigured)
      return desktop_update_unconfigured(app, site, checked.error().text);
    return check_failed(app, site, checked.error().text);
  }
  if (!*checked) return up_to_date(app, site, "Korvalent is up to date.");
  return about_offer(app, site, **checked, UpdateRunState::Available, "A newer Korvalent is ready.");
}

DesktopAppUpdateState desktop_update_apply(const core::AppHandle& app) {
  auto run = [&app] {
    UpdateSite site = desktop_update::resolve_site();
    // Whatever else throws ends this run with its text, never the caller
    // (the update loop's thread).
    try {
      return apply_once(app, site);
    } catch (...) {
      return check_failed(app, site, current_exception_text());
    }
  };
  auto update = app->update.get();
  // Without one there is no service either: the run says so.
  if (!update) return run();
  return update->run.join_or_run(run,
                                 [](const DesktopAppUpdateState& done) { return done.state == UpdateRunState::Updating; });
}

Result<Json> desktop_app_update_check(const core::AppHandle& app) { return to_json(desktop_update_look(app)); }

Result<Json> desktop_app_update_install(const core::AppHandle& app) { return to_json(desktop_update_apply(app)); }

}  // namespace korvalent::desktop_update
