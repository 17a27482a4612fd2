#pragma once
// One GTK window of the window host, holding one webview of the web engine.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/gtk/pointer.h"
#include "platform/gtk/protocol/host_messages.h"
#include "platform/gtk/protocol/web_engine.h"

namespace korvalent::platform::gtk {

class WebWindow {
 public:
  struct Callbacks {
    Dispatch dispatch;
    AskNavigation ask_navigation;
    // The title-bar close button: the app decides whether the window goes.
    std::function<void()> close_clicked;
    std::function<void(bool maximized)> maximized_changed;
  };

  // app_id names the desktop entry the window belongs to.
  WebWindow(const protocol::HostWindow& config, const std::string& app_id, WebEngine& engine, Callbacks callbacks);
  // Stops the page's calls and every callback before the window goes.
  ~WebWindow();
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  void set_title(const std::string& title);
  void set_size(int width, int height);
  void show();
  void hide();
  void minimize();
  void unminimize();
  void maximize();
  void unmaximize();
  // A launch's activation token, when there is one, is what lets the window
  // take the focus on a desktop that refuses a raise out of nowhere.
  void focus(const std::string& activation_token);
  // Has the window manager move the window while the pointer's button stays
  // down; nothing when the window is not shown.
  void start_dragging(const HeldPointer& pointer);
  // Queues the script; a script that throws is reported on standard error.
  void eval(const std::string& script);

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);

  GtkWidget* window_;
  std::unique_ptr<WebView> view_;
  Callbacks callbacks_;
  bool maximized_ = false;
};

}  // namespace korvalent::platform::gtk
