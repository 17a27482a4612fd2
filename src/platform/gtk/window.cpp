#include "platform/gtk/window.h"

#include <cstdio>
#include <utility>

#include "platform/gtk/assets.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/guarded_call.h"
#include "platform/gtk/server_time.h"
#include "platform/gtk/web_context.h"

namespace korvalent::platform::gtk {

namespace {

void add_init_script(WebKitUserContentManager* manager, const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

void on_eval_done(GObject* view, GAsyncResult* result, gpointer label) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  // A result that cannot be handed back (a DOM node, a function) is no failure.
  if (error && g_error_matches(error, WEBKIT_JAVASCRIPT_ERROR, WEBKIT_JAVASCRIPT_ERROR_SCRIPT_FAILED))
    std::fprintf(stderr, "Korvalent script in window \"%s\" failed: %s\n",
                 static_cast<const char*>(label), error->message);
  if (error) g_error_free(error);
  g_free(label);
}

}  // namespace

WebWindow::WebWindow(const WindowConfig& config, WebKitWebContext* context, Callbacks callbacks)
    : label_(config.label),
      window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)),
      on_navigation_(config.on_navigation),
      close_clicked_(std::move(callbacks.close_clicked)) {
  GObjectPtr<WebKitUserContentManager> manager(webkit_user_content_manager_new());
  auto settings = make_web_settings();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", manager.get(), "settings",
                                       settings.get(), nullptr));
  // The shell's object first, so the window's own script can rely on it.
  transport_ = std::make_unique<BridgeTransport>(manager.get(), view_, std::move(callbacks.dispatch));
  if (!config.init_script.empty()) add_init_script(manager.get(), config.init_script);

  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(config.width), static_cast<int>(config.height));
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_focus_on_map(window, config.focused);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  if (config.focused) gtk_widget_grab_focus(GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);

  webkit_web_view_load_uri(view_, asset_url(config.page).c_str());
  if (config.visible) gtk_widget_show(window_);
}

WebWindow::~WebWindow() {
  retire();
  gtk_widget_destroy(window_);
}

void WebWindow::retire() {
  if (!transport_) return;
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  transport_.reset();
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
  gtk_widget_grab_focus(GTK_WIDGET(view_));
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

void WebWindow::eval(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, on_eval_done, g_strdup(label_.c_str()));
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto close_clicked = static_cast<WebWindow*>(self)->close_clicked_;
  call_guarded("window close", close_clicked);
  return TRUE;  // the shell destroys the window itself when the close goes ahead
}

gboolean WebWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  static_cast<WebWindow*>(self)->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

gboolean WebWindow::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string url = uri ? uri : "";
  auto hook = static_cast<WebWindow*>(self)->on_navigation_;
  bool allowed = !hook;
  if (hook) call_guarded("navigation hook", [&] { allowed = hook(url); });
  if (!allowed) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // A window holds one page: an allowed new-window link opens in place.
    webkit_policy_decision_ignore(decision);
    webkit_web_view_load_uri(view, url.c_str());
    return TRUE;
  }
  webkit_policy_decision_use(decision);
  return TRUE;
}

}  // namespace korvalent::platform::gtk
