/*
 * Builds one top-level GTK window around a view the engine makes and applies the app's settings to
 * it. It forwards the title-bar close button and changes to the maximized state to the callbacks
 * that HostSession supplies. The destructor works in a fixed order: signal handlers off, view
 * retired, window hidden, view released, then the window destroyed, so no handler runs against a
 * half-destroyed object. focus hands over any activation token and supplies an event time, since a
 * window manager may refuse a present that has none.
 */
#include "platform/gtk/host/window.h"

#include <utility>

#include "platform/gtk/guarded_call.h"
#include "platform/gtk/host/activation.h"
#include "platform/gtk/host/desktop_entry_name.h"
#include "platform/gtk/host/server_time.h"

namespace korvalent::platform::gtk {

WebWindow::WebWindow(const protocol::HostWindow& config, const std::string& app_id, WebEngine& engine,
                     Callbacks callbacks)
    : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)),
      // The engine reads the page and its script only.
      view_(engine.create_view({.label = config.label, .page = config.page, .init_script = config.init_script},
                               callbacks.dispatch, callbacks.ask_navigation)),
      callbacks_(std::move(callbacks)) {
  GtkWindow* window = GTK_WINDOW(window_);
  GtkWidget* view = view_->widget();
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_focus_on_map(window, config.focused);
  // This connects to realize, so it has to come before the window is shown and realized further
  // down; otherwise the properties would never be set.
  name_desktop_entry(window_, app_id);
  gtk_container_add(GTK_CONTAINER(window_), view);
  gtk_widget_show(view);
  if (config.focused) gtk_widget_grab_focus(view);

  // this is passed as the signal data, and the destructor's g_signal_handlers_disconnect_by_data
  // depends on that to remove both handlers.
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  if (config.visible) gtk_widget_show(window_);
}

WebWindow::~WebWindow() {
  g_signal_handlers_disconnect_by_data(window_, this);
  view_->retire();
  gtk_widget_hide(window_);
  view_.reset();
  gtk_widget_destroy(window_);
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

void WebWindow::focus(const std::string& activation_token) {
  if (!activation_token.empty()) hand_over_activation_token(GTK_WINDOW(window_), activation_token);
  // Outside a user's own event (a later launch asking over the bus) there is
  // no event time, and a window manager may take a raise without one for a
  // focus theft and refuse it; the server's current time stands in.
  guint32 time = gtk_get_current_event_time();
  // GDK_CURRENT_TIME (zero) means no event is being handled, so the server's time is asked for
  // instead; off X11 the time stays zero.
  if (time == GDK_CURRENT_TIME) time = display_server_time(window_);
  gtk_window_present_with_time(GTK_WINDOW(window_), time);
  gtk_widget_grab_focus(view_->widget());
}

void WebWindow::start_dragging(const HeldPointer& pointer) {
  if (!gtk_widget_get_visible(window_)) return;
  gtk_window_begin_move_drag(GTK_WINDOW(window_), pointer.button, pointer.x, pointer.y, gtk_get_current_event_time());
}

void WebWindow::eval(const std::string& script) { view_->eval(script); }

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto close_clicked = static_cast<WebWindow*>(self)->callbacks_.close_clicked;
  call_guarded("window close", close_clicked);
  return TRUE;  // the app destroys the window itself when the close goes ahead
}

gboolean WebWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* me = static_cast<WebWindow*>(self);
  const bool maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  // Only a change is reported: window-state-event also fires for other state bits, such as focus
  // or minimizing, while the maximized bit stays the same.
  if (maximized != me->maximized_) {
    me->maximized_ = maximized;
    call_guarded("window state", [&] { me->callbacks_.maximized_changed(maximized); });
  }
  // FALSE lets other handlers see the event as well.
  return FALSE;
}

}  // namespace korvalent::platform::gtk
