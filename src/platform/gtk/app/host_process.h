#pragma once
// The app's side of its window host: a process of its own, started from the
// program beside the app's executable, that holds the windows and the web
// engine. The app keeps no part of WebKit mapped, and the host's memory goes
// when the host leaves.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/protocol/host_channel.h"
#include "platform/gtk/protocol/host_messages.h"
#include "platform/gtk/protocol/web_engine.h"
#include "platform/json.h"
#include "platform/result.h"

namespace korvalent::platform::gtk {

// Which program to start, the app id its windows carry, and how long its start may take.
struct HostLaunch {
  std::filesystem::path program;
  std::string app_id;
  // Loading WebKit on a busy machine takes a second or two; far longer means
  // the host hangs, and its start has failed.
  std::chrono::seconds start_limit{20};
};

class WindowHost {
 public:
  struct Handlers {
    // The host has its web engine loaded: the start went well.
    std::function<void()> on_ready;
    std::function<void(const Json& message)> on_message;
    // The host ended without being asked to, in one line's worth of text:
    // how it ended ("signal: 9 (SIGKILL)"), or, before it was ready, why it
    // could not start (in its own words when it gave them). It may destroy
    // this object.
    std::function<void(const std::string& how)> on_ended;
  };

  // Starts the program, hands it the assets and returns without waiting for
  // it: what is sent meanwhile waits for the host, which reads it once ready.
  // Fails only when the program cannot be started at all.
  [[nodiscard]] static Result<std::unique_ptr<WindowHost>> start(const HostLaunch& launch, const Assets& assets,
                                                                 Handlers handlers);
  // Lets the host leave: it ends once it finds its end of the channel
  // closed, and is ended if it has not gone a few seconds later.
  ~WindowHost();
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  void send(const protocol::AppMessage& message) { channel_->send(protocol::encode_message(message)); }
  // Ends a host that broke the protocol: nothing more it said is heard, and
  // its end is reported with why.
  void end(const std::string& why);

  // For a restart in place, once the loop has stopped: the new program image
  // would know nothing of the hosts this one started. Each still running, its
  // channel closed, gets a short while to leave by itself and is then
  // killed; either way it is reaped before this returns.
  static void end_all();

 private:
  struct Process;
  explicit WindowHost(std::shared_ptr<Process> process, Handlers handlers);
  void on_channel_message(const Json& message);
  // Ends a host whose start went wrong, and stops hearing it.
  void fail_start(const std::string& why);
  // Every host this process started, until it has been reaped.
  static std::vector<std::weak_ptr<Process>>& started();

  std::shared_ptr<Process> process_;
  Handlers handlers_;
  std::unique_ptr<HostChannel> channel_;
  std::chrono::seconds start_limit_{};
  unsigned start_timer_ = 0;
};

}  // namespace korvalent::platform::gtk
