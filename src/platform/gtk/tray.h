#pragma once
// The menu-bar item: an Ayatana AppIndicator with its icon file and menu.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/shell.h"

namespace korvalent::platform::gtk {

class Tray {
 public:
  static Result<std::unique_ptr<Tray>> create(const TrayConfig& config);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  Status set_icon(const Image& icon);
  // Kept for the record: indicator hosts draw the image as it is. Opening
  // the menu is what an indicator does on any click, whatever the config says.
  void set_icon_as_template(bool is_template) { icon_is_template_ = is_template; }
  void set_tooltip(const std::string& tooltip);
  void set_menu(const Menu& menu);

 private:
  explicit Tray(const TrayConfig& config, std::filesystem::path icon_path);
  static void on_activate(GtkMenuItem* item, gpointer click);

  std::string id_;
  std::string tooltip_;
  bool icon_is_template_;
  std::function<void(const std::string&)> on_menu_event_;
  std::filesystem::path icon_path_;
  AppIndicator* indicator_;
  GtkWidget* menu_ = nullptr;
};

}  // namespace korvalent::platform::gtk
