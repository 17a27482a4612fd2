/*
 * Checks how the pairing page's view is chosen from the pairing phase, a free-text detail, an
 * optional computer status and, in one test, whether a menu-bar panel exists, and how that view is
 * written as JSON. A single table walks every phase and, once Paired, every status, deriving the
 * expected start label from the phase. Further tests pin down that the status is ignored before
 * pairing and that the missing panel changes only the connected wording. The JSON tests compare
 * whole dumped strings, so key order and the absence of extra keys are checked too.
 */
#include "browser_pairing/pair_view.h"

#include <gtest/gtest.h>

namespace korvalent::browser_pairing {
namespace {

using S = agent_computer_status::AgentComputerStatus;

// One row of the page's table, written out in full.
struct Row {
  PairPhase phase;
  std::string detail;
  // Empty in every row outside Paired; those phases give the same view with or without a status.
  std::optional<S> status;
  const char* view_phase;
  const char* title;
  const char* shown;
  // In the table, busy is true only for Waiting, Starting and the still-connecting Paired cases,
  // and done only for Paired with Connected.
  bool can_start, can_cancel, busy, done;
};

// Detail text only reaches the page for Failed and CouldNotStart, and only when it is not blank: a
// tab-and-space detail falls back to the generic line, while "  apiBaseUrl is required." is shown
// with its leading spaces kept. Declined ignores its "stray" detail, and Paired with no status
// looks the same as Paired with Connecting.
TEST(ResolvePairView, EveryPhaseAndStatus) {
  // Shared title for NotSetUp, NotReporting, Offline and TurnedOff; each of those rows lets the
  // user start again.
  const char* could_not_confirm = "Couldn't confirm this computer is connected";
  const char* waiting_to_show = "Signed in. Waiting for this computer to show up in your workspace.";
  const Row rows[] = {
      {PairPhase::Idle, "", {}, "idle", "Connect this computer",
       "Your agents will be able to run work here. You'll sign in in your own browser.", true, false, false, false},
      {PairPhase::Waiting, "", {}, "waiting", "Waiting for your browser…",
       "Finish connecting in the browser tab that just opened. You can come back here when you're done.", false, true,
       true, false},
      {PairPhase::Cancelled, "", {}, "cancelled", "Connect this computer", "Stopped. Nothing was connected.", true, false,
       false, false},
      {PairPhase::TimedOut, "", {}, "timedOut", "Your browser didn't come back",
       "Nothing was connected. The tab may still be open — close it and try again.", true, false, false, false},
      {PairPhase::Declined, "stray", {}, "declined", "Not connected",
       "You cancelled in the browser, so nothing on this computer changed.", true, false, false, false},
      {PairPhase::Starting, "", {}, "starting", "Connecting this computer…", "Signed in. Setting this computer up now.",
       false, false, true, false},
      {PairPhase::Failed, "", {}, "failed", "Couldn't connect this computer",
       "Something went wrong starting this computer up. Try again.", true, false, false, false},
      {PairPhase::Failed, " \t ", {}, "failed", "Couldn't connect this computer",
       "Something went wrong starting this computer up. Try again.", true, false, false, false},
      {PairPhase::Failed, "  apiBaseUrl is required.", {}, "failed", "Couldn't connect this computer",
       "  apiBaseUrl is required.", true, false, false, false},
      {PairPhase::Paired, "", S::NotSetUp, "paired", could_not_confirm, "Not set up yet", true, false, false, false},
      {PairPhase::Paired, "", S::Connecting, "paired", "Connecting this computer…", waiting_to_show, false, false, true,
       false},
      {PairPhase::Paired, "", S::Connected, "paired", "This computer is connected",
       "It's ready to use. From now on it lives in your menu bar.", false, false, false, true},
      {PairPhase::Paired, "", S::ConnectedNoDocker, "paired", "Connected, with one thing left",
       "This computer is connected, but it can't run commands until Docker is running. Start Docker Desktop and it'll "
       "pick it up on its own.",
       false, false, false, false},
      {PairPhase::Paired, "", S::NotReporting, "paired", could_not_confirm, "Running, but not reporting in", true,
       false, false, false},
      {PairPhase::Paired, "", S::Offline, "paired", could_not_confirm, "Offline — your agents can't use this computer",
       true, false, false, false},
      {PairPhase::Paired, "", S::TurnedOff, "paired", could_not_confirm,
       "Turned off — your agents aren't using this computer", true, false, false, false},
      {PairPhase::Paired, "", {}, "paired", "Connecting this computer…", waiting_to_show, false, false, true, false},
      {PairPhase::CouldNotStart, "", {}, "couldNotStart", "Couldn't open your browser",
       "Nothing was connected. Try again.", true, false, false, false},
      {PairPhase::CouldNotStart, "Invalid Korvalent address: Bad hostname", {}, "couldNotStart",
       "Couldn't open your browser", "Invalid Korvalent address: Bad hostname", true, false, false, false},
  };
  for (const auto& r : rows) {
    // The start label is not stored in the row: it is "Connect this computer" for idle and "Try
    // again" for every other phase, even where can_start is false, as in waiting.
    PairView expected{r.view_phase, r.title, r.shown, r.can_start,
                      std::string(r.view_phase) == "idle" ? "Connect this computer" : "Try again",
                      r.can_cancel, r.busy, r.done};
    // The failure message names phase, status and detail, since several rows share a phase and
    // would otherwise be hard to tell apart.
    EXPECT_EQ(resolve_pair_view(r.phase, r.detail, r.status), expected)
        << r.view_phase << " / " << (r.status ? status_line(*r.status) : "no status") << " / '" << r.detail << "'";
  }
}

// A Connected status while still Waiting must give exactly the Waiting view, and an Offline status
// must not move Idle away from idle.
TEST(ResolvePairView, StatusOnlyMattersOncePaired) {
  EXPECT_EQ(resolve_pair_view(PairPhase::Waiting, "", S::Connected),
            resolve_pair_view(PairPhase::Waiting, "", std::nullopt));
  EXPECT_EQ(resolve_pair_view(PairPhase::Idle, "", S::Offline).phase, "idle");
}

TEST(ResolvePairView, WithoutAPanelTheConnectedViewSaysHowToReachTheAppAgain) {
  // Only the connected view names the menu bar; every other view is the same
  // with or without a panel.
  for (auto phase : {PairPhase::Idle, PairPhase::Waiting, PairPhase::Failed, PairPhase::Paired}) {
    // Connected is left out of this list on purpose: it is the one case whose detail differs
    // without a panel, checked below.
    for (std::optional<S> status : {std::optional<S>(), std::optional(S::NotSetUp), std::optional(S::Connecting),
                                    std::optional(S::ConnectedNoDocker), std::optional(S::NotReporting),
                                    std::optional(S::Offline), std::optional(S::TurnedOff)})
      EXPECT_EQ(resolve_pair_view(phase, "", status, MenuBarPresence::NoPanel),
                resolve_pair_view(phase, "", status, MenuBarPresence::Shown))
          << phase_name(phase) << " / " << (status ? status_line(*status) : "no status");
  }
  // Without a panel the connected detail sends the user to the applications list instead of the
  // menu bar; every other field matches the table's connected row.
  const PairView connected = resolve_pair_view(PairPhase::Paired, "", S::Connected, MenuBarPresence::NoPanel);
  EXPECT_EQ(connected, (PairView{"paired", "This computer is connected",
                                 "It's ready to use. To see its status again, open Korvalent from your applications.",
                                 false, "Try again", false, false, true}));
}

// The status view has phase "status" with empty texts and every flag false, so the page itself
// offers no action.
TEST(PairViewJson, TheStatusViewSendsThePageToTheMenuAndOffersNothingOfItsOwn) {
  EXPECT_EQ(to_json(status_view()).dump(),
            R"({"phase":"status","title":"","detail":"","canStart":false,"startLabel":"","canCancel":false,)"
            R"("busy":false,"done":false})");
}

// The dumped order follows the fields: phase, title, detail, canStart, startLabel, canCancel,
// busy, done.
TEST(PairViewJson, HasExactlyTheEightKeysInOrder) {
  Json json = to_json(resolve_pair_view(PairPhase::Cancelled, "", std::nullopt));
  EXPECT_EQ(json.dump(),
            R"({"phase":"cancelled","title":"Connect this computer","detail":"Stopped. Nothing was connected.",)"
            R"("canStart":true,"startLabel":"Try again","canCancel":false,"busy":false,"done":false})");
}

}  // namespace
}  // namespace korvalent::browser_pairing
