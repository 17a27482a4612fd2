/*
 * Runs status_panel.py as a child process and waits up to 30 seconds for its light and dark
 * windows. If the spawn fails or the windows do not both appear, child_ is left empty and
 * running() reports false. stop() serves both that failure path and the destructor.
 */
#include "status_panel.h"

#include <signal.h>

#include "support/build_paths.h"
#include "support/polling.h"
#include "x_display.h"

namespace korvalent::gui_testing {

StatusPanel::StatusPanel() {
  os::Command panel{"/usr/bin/python3", {(testing::source_dir() / "tests/gui/status_panel.py").string()}};
  panel.in = os::Stdio::Discard;
  panel.out = os::Stdio::Discard;
  auto child = os::spawn(panel);
  if (!child) return;
  child_ = std::move(*child);
  // Windows are matched by this child's process id, so windows with the same titles from other
  // programs do not count.
  const uint32_t own = child_->id();
  if (!testing::eventually([own] { return visible_window(kLight, own) && visible_window(kDark, own); },
                           std::chrono::seconds(30)))
    stop();
}

StatusPanel::~StatusPanel() { stop(); }

void StatusPanel::stop() {
  if (!child_) return;
  ::kill(static_cast<pid_t>(child_->id()), SIGTERM);
  (void)child_->wait();
  // Clearing child_ makes any later stop() return at once.
  child_.reset();
}

std::optional<std::string> panel_showing(const std::string& title, const std::string& icon_name) {
  std::optional<std::string> window;
  testing::eventually([&] { return (window = visible_window(title + ": " + icon_name)).has_value(); },
                      std::chrono::seconds(20));
  return window;
}

}  // namespace korvalent::gui_testing
