#pragma once
// The app and its window host talk over one socketpair in lines of JSON, one
// message a line, on the default GLib main context of each side. Reads and
// writes never block the loop: what the other side has not taken yet waits in
// a queue of its own.
// Every message is an object with its kind under "type"; the kinds and
// their fields are in host_messages.h.
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/glib/gobject_ptr.h"
#include "platform/json.h"
#include "platform/os/fd.h"
#include "platform/result.h"

namespace korvalent::platform::gtk {

// The host program beside the app's executable, its one argument (the app
// id its windows carry, --app-id=ID), and the descriptor it finds its end
// of the pair under.
inline constexpr const char* kWindowHostProgram = "korvalent-window-host";
inline constexpr const char* kAppIdArgument = "--app-id=";
inline constexpr int kHostChannelFd = 3;

class HostChannel {
 public:
  struct Handlers {
    std::function<void(const Json& message)> on_message;
    // Once: the other side closed its end (why is empty), the socket failed
    // or a message could not be read (why says so). Either handler may
    // destroy the channel.
    std::function<void(const std::string& why)> on_closed;
  };

  // Takes the descriptor; watches it on the default main context.
  [[nodiscard]] static Result<std::unique_ptr<HostChannel>> open(os::UniqueFd socket, Handlers handlers);
  ~HostChannel();
  HostChannel(const HostChannel&) = delete;
  HostChannel& operator=(const HostChannel&) = delete;

  // Queues the message; nothing happens once the channel is closed.
  void send(const Json& message);
  // Closes the channel without a word to on_closed, for a side this one has
  // ended: what it said that was not handed on yet is dropped, as is what
  // waits to go to it.
  void abandon();

 private:
  struct Received {
    bool ended = false;     // the other side closed its end
    std::string error;      // the socket failed
  };

  HostChannel(GSocket* socket, Handlers handlers);
  static gboolean on_readable(GSocket*, GIOCondition, gpointer self);
  static gboolean on_writable(GSocket*, GIOCondition, gpointer self);
  // Reads everything waiting into the buffer.
  Received receive_waiting();
  // The first whole line of the buffer, read; nothing while none is whole.
  std::optional<Result<Json>> next_message();
  void deliver_buffered();
  void flush();
  // For a failure found while sending: the owner hears of it from the loop,
  // never from inside its own send.
  void close_later(const std::string& why);
  void close(const std::string& why);
  void stop();

  glib::GObjectPtr<GSocket> socket_;
  Handlers handlers_;
  GSource* read_source_ = nullptr;
  GSource* write_source_ = nullptr;
  std::string in_;
  std::string out_;
  bool closed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvalent::platform::gtk
