/*
 * Turns a run's record into the page's JSON object and into the line logged for troubled runs; the
 * state names here are the ones the page reads.
 */
#include "desktop_update/update_state.h"

namespace korvalent::desktop_update {
namespace {

// An absent value becomes JSON null rather than a missing key, so each record carries the same
// nine keys.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

std::string_view update_run_state_name(UpdateRunState state) {
  switch (state) {
    case UpdateRunState::UpToDate:
      return "up_to_date";
    case UpdateRunState::Available:
      return "available";
    case UpdateRunState::Deferred:
      return "deferred";
    case UpdateRunState::Updating:
      return "updating";
    case UpdateRunState::CannotUpdate:
      return "cannot_update";
    case UpdateRunState::Failed:
      return "failed";
    case UpdateRunState::Unconfigured:
      return "unconfigured";
  }
  // Reached only for a value outside the enum.
  return "failed";
}

Json to_json(const DesktopAppUpdateState& update) {
  Json json = Json::object();
  json["configured"] = update.configured;
  json["available"] = update.available;
  json["current_version"] = update.current_version;
  json["version"] = optional_text(update.version);
  json["body"] = optional_text(update.body);
  json["state"] = update_run_state_name(update.state);
  json["detail"] = optional_text(update.detail);
  json["site_code"] = update.site_code;
  json["action"] = optional_text(update.action);
  return json;
}

std::optional<std::string> update_trouble_line(const DesktopAppUpdateState& update) {
  // A record without detail still gives a line, ending after the colon.
  const std::string detail = update.detail.value_or("");
  // For a translocated copy the line reads "Korvalent cannot update itself (translocated): "
  // followed by the detail.
  if (update.state == UpdateRunState::CannotUpdate)
    return "Korvalent cannot update itself (" + update.site_code + "): " + detail;
  if (update.state == UpdateRunState::Failed) return "Korvalent update did not complete: " + detail;
  return std::nullopt;
}

}  // namespace korvalent::desktop_update
