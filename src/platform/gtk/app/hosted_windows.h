#pragma once
// The GTK shell's windows, held by the window host. The app keeps what a
// window is (its settings, title, size, whether it shows) and answers every
// question about it from that, so its loop never waits on the host. The host
// starts with the first window and leaves once every window has been hidden
// for a while; the next request that needs a window on screen starts it again,
// and the pages load afresh.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/gtk/app/host_process.h"
#include "platform/gtk/protocol/web_engine.h"
#include "platform/result.h"
#include "platform/shell.h"

namespace korvalent::platform::gtk {

// How long the windows stay hidden before the host leaves:
// KORVALENT_WINDOW_HOST_IDLE_SECONDS when it is a whole number, else 60 s.
std::chrono::seconds window_host_idle_time();

// How long after its latest of `failures` starts in a row a host is not
// started again: doubling from 2 s, at most 2 minutes.
std::chrono::seconds window_host_start_pause(unsigned failures);

class HostedWindows {
 public:
  struct Callbacks {
    Dispatch dispatch;
    // The title-bar close button: the shell raises the close request.
    std::function<void(const std::string& label)> close_clicked;
  };

  HostedWindows(HostLaunch launch, std::shared_ptr<const Assets> assets, Callbacks callbacks);
  ~HostedWindows();
  HostedWindows(const HostedWindows&) = delete;
  HostedWindows& operator=(const HostedWindows&) = delete;

  [[nodiscard]] Status create(const WindowConfig& config);
  bool has(const std::string& label) const { return windows_.contains(label); }
  [[nodiscard]] Result<bool> visible(const std::string& label) const;
  [[nodiscard]] Result<bool> maximized(const std::string& label) const;
  [[nodiscard]] Status set_event_handler(const std::string& label, std::function<void(WindowEvent&)> handler);
  [[nodiscard]] Status set_title(const std::string& label, const std::string& title);
  [[nodiscard]] Status set_size(const std::string& label, double width, double height);
  [[nodiscard]] Status show(const std::string& label);
  [[nodiscard]] Status hide(const std::string& label);
  [[nodiscard]] Status minimize(const std::string& label) {
    return on_screen(label, protocol::Minimize{.label = label});
  }
  [[nodiscard]] Status unminimize(const std::string& label) {
    return on_screen(label, protocol::Unminimize{.label = label});
  }
  [[nodiscard]] Status maximize(const std::string& label) {
    return on_screen(label, protocol::Maximize{.label = label});
  }
  [[nodiscard]] Status unmaximize(const std::string& label) {
    return on_screen(label, protocol::Unmaximize{.label = label});
  }
  [[nodiscard]] Status focus(const std::string& label, const std::string& activation_token) {
    return on_screen(label, protocol::Focus{.label = label, .activation_token = activation_token});
  }
  [[nodiscard]] Status start_dragging(const std::string& label);
  [[nodiscard]] Status eval(const std::string& label, const std::string& script);
  // Raises the close request; the window goes unless a handler kept it.
  [[nodiscard]] Status close(const std::string& label);
  // For a restart in place: the host goes, with any still leaving, reaped.
  void end_hosts();

 private:
  struct Window {
    uint64_t serial = 0;  // tells a window from a later one of the same label
    WindowConfig config;  // with the current title and size
    std::function<void(WindowEvent&)> event_handler;
    bool visible = false;
    bool maximized = false;
  };

  Window* find(const std::string& label);
  const Window* find(const std::string& label) const;
  // The host with every window in it, started when there is none; while
  // starting it takes what is sent and carries it out once ready. Fails at
  // once while a failed start's pause lasts.
  [[nodiscard]] Result<WindowHost*> host();
  // Sends the message about the labelled window to the host, started for it.
  [[nodiscard]] Status on_screen(const std::string& label, const protocol::AppMessage& message);
  void send_create(const Window& window);
  void on_message(const Json& message);
  void on_host_ended(const std::string& how);
  // Drops the host; the windows stay, as the app knows them.
  void let_host_go();
  // Counts down to the host's leaving while no window shows.
  void schedule_leave();

  HostLaunch launch_;
  std::shared_ptr<const Assets> assets_;
  Callbacks callbacks_;
  std::map<std::string, Window> windows_;
  std::unique_ptr<WindowHost> host_;
  // Lives as long as host_: answers to the page that come after their host
  // has gone are dropped.
  std::shared_ptr<bool> host_token_;
  bool host_ready_ = false;
  // Failed starts in a row, the latest one's reason, and when the next start
  // may come.
  unsigned failed_starts_ = 0;
  std::string start_failure_;
  std::chrono::steady_clock::time_point next_start_;
  uint64_t next_serial_ = 0;
  unsigned leave_source_ = 0;
};

}  // namespace korvalent::platform::gtk
