#include "platform/gtk/window.h"

#include <utility>

#include "platform/gtk/guarded_call.h"
#include "platform/gtk/server_time.h"

namespace korvalent::platform::gtk {

WebWindow::WebWindow(const WindowConfig& config, WebEngine& engine, Callbacks callbacks)
    : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)),
      view_(engine.create_view(config, std::move(callbacks.dispatch))),
      close_clicked_(std::move(callbacks.close_clicked)) {
  GtkWindow* window = GTK_WINDOW(window_);
  GtkWidget* view = view_->widget();
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(config.width), static_cast<int>(config.height));
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_focus_on_map(window, config.focused);
  gtk_container_add(GTK_CONTAINER(window_), view);
  gtk_widget_show(view);
  if (config.focused) gtk_widget_grab_focus(view);

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  if (config.visible) gtk_widget_show(window_);
}

WebWindow::~WebWindow() {
  retire();
  view_.reset();
  gtk_widget_destroy(window_);
}

void WebWindow::retire() {
  if (retired_) return;
  retired_ = true;
  g_signal_handlers_disconnect_by_data(window_, this);
  view_->retire();
  gtk_widget_hide(window_);
}

void WebWindow::set_event_handler(std::function<void(WindowEvent&)> handler) {
  event_handler_ = std::move(handler);
}

bool WebWindow::close_prevented() {
  WindowEvent event{WindowEvent::Kind::CloseRequested, false};
  // A copy: the handler may replace itself while it runs.
  if (auto handler = event_handler_) handler(event);
  return event.prevent_close;
}

void WebWindow::set_title(const std::string& title) {
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
}

void WebWindow::set_size(int width, int height) {
  gtk_window_resize(GTK_WINDOW(window_), width, height);
}

void WebWindow::show() { gtk_widget_show(window_); }
void WebWindow::hide() { gtk_widget_hide(window_); }
void WebWindow::minimize() { gtk_window_iconify(GTK_WINDOW(window_)); }
void WebWindow::unminimize() { gtk_window_deiconify(GTK_WINDOW(window_)); }
void WebWindow::maximize() { gtk_window_maximize(GTK_WINDOW(window_)); }
void WebWindow::unmaximize() { gtk_window_unmaximize(GTK_WINDOW(window_)); }

void WebWindow::focus() {
  // Outside a user's own event (a later launch asking over the bus) there is
  // no event time, and a window manager may take a raise without one for a
  // focus theft and refuse it; the server's current time stands in.
  guint32 time = gtk_get_current_event_time();
  if (time == GDK_CURRENT_TIME) time = display_server_time(window_);
  gtk_window_present_with_time(GTK_WINDOW(window_), time);
  gtk_widget_grab_focus(view_->widget());
}

Status WebWindow::start_dragging() {
  if (!gtk_widget_get_visible(window_)) return fail("The window is not shown, so it cannot be dragged.");
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(window_)));
  GdkScreen* screen = nullptr;
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, &screen, &x, &y);
  GdkModifierType held{};
  gdk_window_get_device_position(gdk_screen_get_root_window(screen), pointer, nullptr, nullptr, &held);
  int button = (held & GDK_BUTTON1_MASK) ? 1 : (held & GDK_BUTTON2_MASK) ? 2 : (held & GDK_BUTTON3_MASK) ? 3 : 0;
  // The window manager moves the window while the button stays down; with no
  // button down there is nothing to follow.
  if (button == 0) return fail("No mouse button is held down, so there is no drag to start.");
  gtk_window_begin_move_drag(GTK_WINDOW(window_), button, x, y, gtk_get_current_event_time());
  return {};
}

void WebWindow::eval(const std::string& script) { view_->eval(script); }

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto close_clicked = static_cast<WebWindow*>(self)->close_clicked_;
  call_guarded("window close", close_clicked);
  return TRUE;  // the shell destroys the window itself when the close goes ahead
}

gboolean WebWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  static_cast<WebWindow*>(self)->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

}  // namespace korvalent::platform::gtk
