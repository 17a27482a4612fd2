#pragma once
// The window host's side of the channel: the windows the app asks for, with
// their pages' calls and navigations handed to the app to answer.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "platform/gtk/host/window.h"
#include "platform/gtk/protocol/host_channel.h"
#include "platform/gtk/protocol/host_messages.h"
#include "platform/gtk/protocol/web_engine.h"

namespace korvalent::platform::gtk {

class HostSession {
 public:
  // engine serves assets, which the app's first message fills in; app_id
  // names the desktop entry the windows belong to.
  HostSession(std::unique_ptr<WebEngine> engine, std::shared_ptr<Assets> assets, std::string app_id);
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  void set_channel(HostChannel* channel) { channel_ = channel; }
  // One message of the app; an error text when the host cannot follow it.
  [[nodiscard]] Status handle(const Json& message);

 private:
  void store_assets(std::map<std::string, std::string> assets);
  void create(const protocol::HostWindow& window);
  WebWindow::Callbacks callbacks_for(const std::string& label);
  void say(const protocol::HostMessage& message);

  std::unique_ptr<WebEngine> engine_;
  std::shared_ptr<Assets> assets_;
  std::string app_id_;
  std::map<std::string, std::string> asset_bytes_;  // what assets_ points into
  std::map<std::string, std::unique_ptr<WebWindow>> windows_;
  HostChannel* channel_ = nullptr;
  uint64_t next_id_ = 0;
  std::map<uint64_t, std::function<void(CommandResult)>> replies_;
  std::map<uint64_t, std::function<void(bool)>> navigations_;
};

}  // namespace korvalent::platform::gtk
