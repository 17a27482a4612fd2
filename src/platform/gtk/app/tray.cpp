/*
 * Wraps one AppIndicator as the app's menu-bar item. create checks the id, builds the Tray, writes
 * and hands over the icon, marks the indicator active and starts a one-off check for a panel. The
 * icon lives in a file that each new icon replaces and the destructor removes. A menu is rebuilt
 * whole on every change, and each item's activate signal carries a MenuClick that the signal
 * frees.
 */
#include "platform/gtk/app/tray.h"

#include <system_error>
#include <utility>

#include "platform/gtk/app/icon_file.h"
#include "platform/gtk/app/indicator.h"
#include "platform/gtk/app/panel_presence.h"
#include "platform/gtk/guarded_call.h"

namespace korvalent::platform::gtk {

namespace {

// Data for one item's activate signal: the Tray's handler by pointer and the item by copy, so the
// Menu given to set_menu need not outlive it.
struct MenuClick {
  const std::function<void(const MenuItem&)>* on_menu_event;
  MenuItem item;
};

void remove_icon_file(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// Destroyed once the toolkit is back in its loop: the menu being replaced may
// be the one whose item is being activated right now. Takes the reference.
void destroy_later(GtkWidget* menu) {
  g_idle_add(
      [](gpointer widget) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(widget));
        g_object_unref(widget);
        return G_SOURCE_REMOVE;
      },
      menu);
}

}  // namespace

Result<std::unique_ptr<Tray>> Tray::create(const TrayConfig& config) {
  if (config.id.empty()) return fail("A menu-bar item needs an id.");
  auto folder = icon_folder();
  if (!folder) return fail(folder.error());
  std::unique_ptr<Tray> tray(new Tray(config, *folder));
  // A failed icon write fails the whole creation, and the unique_ptr destroys the half-made Tray.
  if (auto shown = tray->show_icon(); !shown) return fail(shown.error());
  app_indicator_set_status(tray->indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
  report_if_no_panel();
  return tray;
}

Tray::Tray(const TrayConfig& config, std::filesystem::path icon_folder)
    : id_(config.id),
      tooltip_(config.tooltip),
      icon_(config.icon),
      icon_is_template_(config.icon_is_template),
      on_menu_event_(config.on_menu_event),
      indicator_(new_indicator(id_)) {
  // Symbolic icons are found by name in the icon folder.
  app_indicator_set_icon_theme_path(indicator_.get(), icon_folder.c_str());
  app_indicator_set_title(indicator_.get(), tooltip_.c_str());
  set_menu(config.menu);
}

Tray::~Tray() {
  // The indicator lets go of its menu before the menu goes.
  indicator_.reset();
  gtk_widget_destroy(menu_.get());
  // Errors are ignored, so an empty path or a file that is already gone is passed over.
  remove_icon_file(icon_path_);
}

Status Tray::show_icon() {
  auto path = icon_is_template_ ? write_symbolic_icon_file(id_, icon_) : write_icon_file(id_, icon_);
  if (!path) return fail(path.error());
  // A symbolic icon is handed over by name, so the panel looks it up as a
  // themed icon and recolours it; other images by their file's path.
  std::string name = icon_is_template_ ? path->stem().string() : path->string();
  app_indicator_set_icon_full(indicator_.get(), name.c_str(), tooltip_.c_str());
  // The old file is removed only after the new icon is handed over. A failed write returns before
  // any state changes, leaving the file and names as they were.
  if (!icon_path_.empty()) remove_icon_file(icon_path_);
  icon_path_ = std::move(*path);
  icon_name_ = std::move(name);
  return {};
}

Status Tray::set_icon(const Image& icon) {
  // show_icon reads icon_, so the new image goes in first; on failure the previous one comes back,
  // matching what the indicator still shows.
  Image previous = std::exchange(icon_, icon);
  auto shown = show_icon();
  if (!shown) icon_ = std::move(previous);
  return shown;
}

Status Tray::set_icon_as_template(bool is_template) {
  if (is_template == icon_is_template_) return {};
  icon_is_template_ = is_template;
  auto shown = show_icon();
  if (!shown) icon_is_template_ = !is_template;
  return shown;
}

void Tray::set_tooltip(const std::string& tooltip) {
  tooltip_ = tooltip;
  app_indicator_set_title(indicator_.get(), tooltip_.c_str());
  // The icon is handed over again so that its description, which is the tooltip, changes too.
  app_indicator_set_icon_full(indicator_.get(), icon_name_.c_str(), tooltip_.c_str());
}

void Tray::set_menu(const Menu& menu) {
  // Sinking gives this pointer its own reference, whether or not the indicator takes another.
  glib::GObjectPtr<GtkWidget> built(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
  for (const auto& entry : menu.entries) {
    GtkWidget* widget = nullptr;
    if (const auto* item = std::get_if<MenuItem>(&entry)) {
      widget = gtk_menu_item_new_with_label(item->text.c_str());
      gtk_widget_set_sensitive(widget, item->enabled);
      g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate),
                            new MenuClick{&on_menu_event_, *item},
                            [](gpointer click, GClosure*) { delete static_cast<MenuClick*>(click); },
                            GConnectFlags{});
    } else {
      widget = gtk_separator_menu_item_new();
    }
    gtk_widget_show(widget);
    gtk_menu_shell_append(GTK_MENU_SHELL(built.get()), widget);
  }
  app_indicator_set_menu(indicator_.get(), GTK_MENU(built.get()));
  if (menu_) destroy_later(menu_.release());
  menu_ = std::move(built);
}

void Tray::on_activate(GtkMenuItem*, gpointer click) {
  const auto* clicked = static_cast<const MenuClick*>(click);
  // The handler is copied for the call and an empty one is skipped; any exception it throws is
  // caught and printed.
  if (auto handler = *clicked->on_menu_event) {
    call_guarded("menu-bar item", [&] { handler(clicked->item); });
  }
}

}  // namespace korvalent::platform::gtk
