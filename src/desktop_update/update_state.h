#pragma once
// What one update run tells the page: what happened, why, and what the user
// could do about the place the app runs from.
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace korvalent::desktop_update {

enum class UpdateRunState { UpToDate, Available, Deferred, Updating, CannotUpdate, Failed, Unconfigured };

// The page's name of a state ("up_to_date", "cannot_update", …).
std::string_view update_run_state_name(UpdateRunState state);

struct DesktopAppUpdateState {
  bool configured = false;
  bool available = false;
  std::string current_version;
  std::optional<std::string> version;
  std::optional<std::string> body;
  UpdateRunState state = UpdateRunState::UpToDate;
  std::optional<std::string> detail;
  std::string site_code;
  std::optional<std::string> action;
  bool operator==(const DesktopAppUpdateState&) const = default;
};

// The page's record: the nine keys, in declaration order.
Json to_json(const DesktopAppUpdateState& update);

// The line for someone who should hear about a run: that this copy cannot
// update itself, or that the run failed. None for the other states.
std::optional<std::string> update_trouble_line(const DesktopAppUpdateState& update);

}  // namespace korvalent::desktop_update
