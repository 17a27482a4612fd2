#include "app/update_command.h"

#include <string>

#include "app/download_progress.h"
#include "app/launch_plan.h"
#include "desktop_update/update_context.h"
#include "desktop_update/update_run.h"
#include "gateway/power.h"
#include "platform/os/process.h"
#include "terminal/change_lock.h"
#include "terminal/say.h"

namespace korvalent::app {
namespace {

using desktop_update::DesktopAppUpdateState;
using desktop_update::UpdateRunState;


// A run that neither found nothing to do nor got anywhere, in the words the
// update loop and the page use.
int refused(const DesktopAppUpdateState& update, const UpdateTerminal& terminal) {
  terminal::say(terminal.err, desktop_update::update_trouble_line(update).value_or(update.detail.value_or("")));
  return 1;
}

int report_check(const DesktopAppUpdateState& update, const UpdateTerminal& terminal) {
  const std::string detail = update.detail.value_or("");
  if (update.state == UpdateRunState::UpToDate) {
    terminal::say(terminal.out, detail);
    return 0;
  }
  if (update.state != UpdateRunState::Available) return refused(update, terminal);
  terminal::say(terminal.out, detail + " Version " + update.version.value_or("") + " (this copy is " + update.current_version +
                        "); --update installs it.");
  return 0;
}

// Where the app restarts and its launch plan brings the gateway back, this
// starts it at once, from the new copy, under the same conditions.
int after_swap(const core::AppHandle& app, const DesktopAppUpdateState& update, const UpdateTerminal& terminal) {
  const std::string updated =
      "Updated Korvalent from " + update.current_version + " to " + update.version.value_or("");
  const GatewayFacts facts = read_gateway_facts(app);
  if (!facts.needs_resume()) {
    terminal::say(terminal.out, updated + (facts.paired && facts.turned_off ? "; this computer stays turned off." : "."));
    return 0;
  }
  if (auto back = gateway::reconnect_agent_computer(app); !back) {
    terminal::say(terminal.err, updated + ", but its gateway did not start again: " + back.error());
    return 1;
  }
  terminal::say(terminal.out, updated + " and started its gateway again.");
  return 0;
}

int install(const core::AppHandle& app, const UpdateTerminal& terminal) {
  // Held to the end: no copy starts while the bundle is swapped, and a
  // second update from here meets this one.
  auto lock = terminal::hold_for_change(app);
  if (!lock) {
    terminal::say(terminal.err, lock.error());
    return 1;
  }

  DownloadProgressLine progress({.out = terminal.out, .in_place = terminal.out_is_terminal});
  auto context = app->update.get();
  if (context) context->on_download_progress = [&progress](const auto& now) { progress.show(now); };
  const DesktopAppUpdateState update = desktop_update::desktop_update_apply(app);
  if (context) context->on_download_progress = nullptr;
  progress.finish();

  if (update.state == UpdateRunState::Updating) return after_swap(app, update, terminal);
  if (update.state != UpdateRunState::UpToDate) return refused(update, terminal);
  terminal::say(terminal.out, update.detail.value_or(""));
  return 0;
}

}  // namespace

int update_from_terminal(const core::AppHandle& app, const CommandLine& line, const UpdateTerminal& terminal) {
  // Looking only: nothing is paused or replaced, so a running copy is no
  // obstacle.
  if (line.check_only) return report_check(desktop_update::desktop_update_look(app), terminal);
  return install(app, terminal);
}

}  // namespace korvalent::app
