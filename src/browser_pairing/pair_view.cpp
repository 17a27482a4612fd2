/*
 * Turns the stored pairing phase and its detail, plus the agent computer's status once paired,
 * into the PairView the setup page shows, and then into JSON. resolve_pair_view picks the title,
 * text and controls for each phase and hands Paired to paired_view, which decides by status. view
 * fills in the phase name and the start label. to_json writes the eight fields under the page's
 * key names.
 */
#include "browser_pairing/pair_view.h"

#include "browser_pairing/machine_word.h"
#include "platform/text/utf8.h"

namespace korvalent::browser_pairing {
namespace {

using browser_pairing::kMachineWord;

// Built during static initialization from kMachineWord; for example, kConnectThis is "Connect this
// Mac" on macOS and "Connect this computer" elsewhere.
const std::string kCouldNotConfirm = std::string("Couldn't confirm this ") + kMachineWord + " is connected";
const std::string kConnectingTitle = std::string("Connecting this ") + kMachineWord + "…";
const std::string kConnectThis = std::string("Connect this ") + kMachineWord;
constexpr const char* kWaitingToShowUp = "Signed in. Waiting for this computer to show up in your workspace.";

// A stored reason as it is, unless there is nothing in it to read.
std::string detail_or(const std::string& detail, const char* fallback) {
  // A blank stored reason gives the fixed text, so the page never shows an empty explanation.
  return text::is_blank(detail) ? fallback : detail;
}

PairView paired_view(std::optional<agent_computer_status::AgentComputerStatus> status, MenuBarPresence menu_bar) {
  const PairPhase p = PairPhase::Paired;
  // A status not yet resolved looks the same as Connecting: busy, with no controls.
  if (!status) return view(p, kConnectingTitle, kWaitingToShowUp, {.busy = true});
  switch (*status) {
    case agent_computer_status::AgentComputerStatus::Connecting: return view(p, kConnectingTitle, kWaitingToShowUp, {.busy = true});
    case agent_computer_status::AgentComputerStatus::Connected:
      // The only view marked done; its text depends on whether a menu-bar item is shown.
      return view(p, browser_pairing::this_machine_is_connected(),
                  menu_bar == MenuBarPresence::Shown
                      ? "It's ready to use. From now on it lives in your menu bar."
                      : "It's ready to use. To see its status again, open Korvalent from your applications.",
                  {.done = true});
    // This view offers no controls, since the text says the computer picks Docker up once Docker
    // Desktop is running.
    case agent_computer_status::AgentComputerStatus::ConnectedNoDocker:
      return view(p, "Connected, with one thing left",
                  browser_pairing::this_machine_is_connected() +
                      ", but it can't run commands until Docker is running. Start Docker Desktop and it'll pick it "
                      "up on its own.",
                  {});
    // These four statuses leave the switch and share one view that offers "Try again", with the
    // status line as its detail.
    case agent_computer_status::AgentComputerStatus::NotSetUp:
    case agent_computer_status::AgentComputerStatus::NotReporting:
    case agent_computer_status::AgentComputerStatus::Offline:
    case agent_computer_status::AgentComputerStatus::TurnedOff: break;
  }
  return view(p, kCouldNotConfirm, std::string(agent_computer_status::status_line(*status)), {.can_start = true});
}

}  // namespace

// Idle breaks to the shared return, so a value outside the enum also serializes as "idle".
std::string_view phase_name(PairPhase phase) {
  switch (phase) {
    case PairPhase::Idle: break;
    case PairPhase::Waiting: return "waiting";
    case PairPhase::Cancelled: return "cancelled";
    case PairPhase::TimedOut: return "timedOut";
    case PairPhase::Declined: return "declined";
    case PairPhase::Starting: return "starting";
    case PairPhase::Failed: return "failed";
    case PairPhase::Paired: return "paired";
    case PairPhase::CouldNotStart: return "couldNotStart";
  }
  return "idle";
}

// Every other field stays empty or false, because the page takes its lines and controls from the
// menu.
PairView status_view() { return PairView{.phase = "status"}; }

// The start label is kConnectThis only for Idle. Every other phase gets "Try again", even when
// can_start is false.
PairView view(PairPhase phase, std::string title, std::string detail, PairControls controls) {
  return PairView{.phase = std::string(phase_name(phase)),
                  .title = std::move(title),
                  .detail = std::move(detail),
                  .can_start = controls.can_start,
                  .start_label = phase == PairPhase::Idle ? kConnectThis : "Try again",
                  .can_cancel = controls.can_cancel,
                  .busy = controls.busy,
                  .done = controls.done};
}

PairView resolve_pair_view(PairPhase phase, const std::string& detail,
                           std::optional<agent_computer_status::AgentComputerStatus> status, MenuBarPresence menu_bar) {
  switch (phase) {
    case PairPhase::Idle: break;
    case PairPhase::Waiting:
      return view(phase, "Waiting for your browser…",
                  "Finish connecting in the browser tab that just opened. You can come back here when you're done.",
                  {.can_cancel = true, .busy = true});
    // The title invites a fresh start, while the button reads "Try again" because the phase is not
    // Idle.
    case PairPhase::Cancelled: return view(phase, kConnectThis, "Stopped. Nothing was connected.", {.can_start = true});
    case PairPhase::TimedOut:
      return view(phase, "Your browser didn't come back",
                  "Nothing was connected. The tab may still be open — close it and try again.", {.can_start = true});
    case PairPhase::Declined:
      return view(phase, "Not connected", "You cancelled in the browser, so nothing on this computer changed.",
                  {.can_start = true});
    case PairPhase::Starting:
      return view(phase, kConnectingTitle, "Signed in. Setting this computer up now.", {.busy = true});
    // The detail is the gateway's error text that start_gateway reported; a blank one falls back
    // to the fixed sentence.
    case PairPhase::Failed:
      return view(phase, std::string("Couldn't connect this ") + kMachineWord,
                  detail_or(detail, "Something went wrong starting this computer up. Try again."), {.can_start = true});
    case PairPhase::Paired: return paired_view(status, menu_bar);
    case PairPhase::CouldNotStart:
      return view(phase, "Couldn't open your browser", detail_or(detail, "Nothing was connected. Try again."),
                  {.can_start = true});
  }
  return view(PairPhase::Idle, kConnectThis,
              "Your agents will be able to run work here. You'll sign in in your own browser.", {.can_start = true});
}

// The keys are the page's camelCase names, so canStart carries can_start.
Json to_json(const PairView& pair_view) {
  Json out = Json::object();
  out["phase"] = pair_view.phase;
  out["title"] = pair_view.title;
  out["detail"] = pair_view.detail;
  out["canStart"] = pair_view.can_start;
  out["startLabel"] = pair_view.start_label;
  out["canCancel"] = pair_view.can_cancel;
  out["busy"] = pair_view.busy;
  out["done"] = pair_view.done;
  return out;
}

}  // namespace korvalent::browser_pairing
