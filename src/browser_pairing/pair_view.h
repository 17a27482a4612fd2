#pragma once
// What the setup page shows for the pairing flow: a title, an explanation and
// which controls it offers, from the stored phase and the computer's status.
#include <optional>
#include <string>
#include <string_view>

#include "agent_computer_status/status_types.h"
#include "browser_pairing/pair_state.h"
#include "platform/json.h"

namespace korvalent::browser_pairing {

struct PairView {
  std::string phase;
  std::string title;
  std::string detail;
  bool can_start = false;
  std::string start_label;
  bool can_cancel = false;
  bool busy = false;
  bool done = false;
  bool operator==(const PairView&) const = default;
};

// The serialized name of a phase ("idle", "timedOut", "couldNotStart", …).
std::string_view phase_name(PairPhase phase);

// Which controls a view offers; none unless named.
struct PairControls {
  bool can_start = false;
  bool can_cancel = false;
  bool busy = false;
  bool done = false;
};

// The view of a window that shows the menu-bar item's status and controls
// instead of the setup flow: phase "status" and nothing else, as the page
// takes the lines and controls from the menu itself.
PairView status_view();

// Builds a view; the start control's label follows from the phase alone.
PairView view(PairPhase phase, std::string title, std::string detail, PairControls controls);

// Whether a panel shows the menu-bar item, which decides where the connected
// view tells the owner to find the app from then on.
enum class MenuBarPresence { Shown, NoPanel };

// The complete mapping from the stored phase and detail, and the status when
// one was resolved.
PairView resolve_pair_view(PairPhase phase, const std::string& detail,
                           std::optional<agent_computer_status::AgentComputerStatus> status,
                           MenuBarPresence menu_bar = MenuBarPresence::Shown);

// The page's record: exactly the eight keys, in order.
Json to_json(const PairView& pair_view);

}  // namespace korvalent::browser_pairing
