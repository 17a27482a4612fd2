#pragma once
// The menu-bar item: an Ayatana AppIndicator with its icon file and menu.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/glib/gobject_ptr.h"
#include "platform/shell.h"

namespace korvalent::platform::gtk {

class Tray {
 public:
  [[nodiscard]] static Result<std::unique_ptr<Tray>> create(const TrayConfig& config);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  [[nodiscard]] Status set_icon(const Image& icon);
  // A template image goes to the panel as a symbolic icon, which the panel
  // draws in its own text colour; any other image keeps its colours. Opening
  // the menu is what an indicator does on any click, whatever the config says.
  [[nodiscard]] Status set_icon_as_template(bool is_template);
  void set_tooltip(const std::string& tooltip);
  void set_menu(const Menu& menu);

 private:
  Tray(const TrayConfig& config, std::filesystem::path icon_folder);
  // Writes the icon in the form its template flag asks for and hands it over.
  [[nodiscard]] Status show_icon();
  static void on_activate(GtkMenuItem* item, gpointer click);

  std::string id_;
  std::string tooltip_;
  Image icon_;
  bool icon_is_template_;
  std::function<void(const MenuItem&)> on_menu_event_;
  std::filesystem::path icon_path_;
  std::string icon_name_;  // what the indicator was handed: a file path or a themed name
  glib::GObjectPtr<AppIndicator> indicator_;
  glib::GObjectPtr<GtkWidget> menu_;
};

}  // namespace korvalent::platform::gtk
