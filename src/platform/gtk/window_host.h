#pragma once
// The app's side of its window host: a process of its own, started from the
// program beside the app's executable, that holds the windows and the web
// engine. The app keeps no part of WebKit mapped, and the host's memory goes
// when the host leaves.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/gtk/host_channel.h"
#include "platform/gtk/web_engine.h"
#include "platform/json.h"
#include "platform/result.h"

namespace korvalent::platform::gtk {

inline constexpr const char* kWindowHostProgram = "korvalent-window-host";
// The host's one argument: the app id its windows carry (--app-id=ID).
inline constexpr const char* kAppIdArgument = "--app-id=";

// Which program to start, and the app id its windows carry.
struct WindowHostLaunch {
  std::filesystem::path program;
  std::string app_id;
};

class WindowHost {
 public:
  struct Handlers {
    std::function<void(const Json& message)> on_message;
    // The host ended without being asked to, as one line's worth of text
    // ("signal: 9 (SIGKILL)"). It may destroy this object.
    std::function<void(const std::string& how)> on_ended;
  };

  // Starts the program and waits for its first answer, the only wait on
  // it: it has the web engine loaded, or the text of why it could not.
  [[nodiscard]] static Result<std::unique_ptr<WindowHost>> start(const WindowHostLaunch& launch,
                                                                 const Assets& assets, Handlers handlers);
  // Lets the host leave: it ends once it finds its end of the channel
  // closed, and is ended if it has not gone a few seconds later.
  ~WindowHost();
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  void send(const Json& message) { channel_->send(message); }
  // Ends a host that broke the protocol; its end is reported with why.
  void end(const std::string& why);

 private:
  struct Process;
  explicit WindowHost(std::shared_ptr<Process> process) : process_(std::move(process)) {}

  std::shared_ptr<Process> process_;
  std::unique_ptr<HostChannel> channel_;
};

}  // namespace korvalent::platform::gtk
