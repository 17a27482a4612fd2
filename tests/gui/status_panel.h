#pragma once
// A panel with a tray area on the test's session bus (status_panel.py): it
// takes the indicator's item and draws its icon on a light and a dark panel.
#include <optional>
#include <string>

#include "platform/os/process.h"

namespace korvalent::gui_testing {

class StatusPanel {
 public:
  // Starts the panel and waits until both panel windows are on screen.
  StatusPanel();
  ~StatusPanel();
  StatusPanel(const StatusPanel&) = delete;
  StatusPanel& operator=(const StatusPanel&) = delete;

  bool running() const { return child_.has_value(); }

  static constexpr const char* kLight = "Korvalent light panel";
  static constexpr const char* kDark = "Korvalent dark panel";

 private:
  void stop();
  std::optional<os::Child> child_;
};

// The window of panel `title` once it shows the icon named icon_name.
std::optional<std::string> panel_showing(const std::string& title, const std::string& icon_name);

}  // namespace korvalent::gui_testing
