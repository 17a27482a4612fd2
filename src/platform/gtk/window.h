#pragma once
// One GTK window holding one webview of the web engine.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/gtk/web_engine.h"

namespace korvalent::platform::gtk {

class WebWindow {
 public:
  struct Callbacks {
    Dispatch dispatch;
    // The title-bar close button: the shell raises the close request.
    std::function<void()> close_clicked;
  };

  WebWindow(const WindowConfig& config, WebEngine& engine, Callbacks callbacks);
  ~WebWindow();
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  void set_event_handler(std::function<void(WindowEvent&)> handler);
  // Runs the window-event handler; true when it prevented the close.
  bool close_prevented();
  // Hides the window and stops all its callbacks, for a deletion that may
  // have to wait until the toolkit has left the signal that asked for it.
  void retire();

  void set_title(const std::string& title);
  void set_size(int width, int height);
  void show();
  void hide();
  void minimize();
  void unminimize();
  void maximize();
  void unmaximize();
  bool maximized() const { return maximized_; }
  bool visible() const { return gtk_widget_get_visible(window_); }
  void focus();
  Status start_dragging();
  // Queues the script; a script that throws is reported on standard error.
  void eval(const std::string& script);

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);

  GtkWidget* window_;
  std::unique_ptr<WebView> view_;
  bool retired_ = false;
  std::function<void(WindowEvent&)> event_handler_;
  std::function<void()> close_clicked_;
  bool maximized_ = false;
};

}  // namespace korvalent::platform::gtk
