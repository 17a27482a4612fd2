#pragma once
// What the app and its window host say to each other over their channel
// (host_channel.h), typed: every message kind is a struct here, and this is
// the one place that knows how each is written as JSON and read back. The
// host tells the protocol version it speaks in its first message, ready; the
// app takes no other.
// Free of the toolkit, so it is tested without a display.
#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include "platform/json.h"
#include "platform/result.h"

namespace korvalent::platform::gtk::protocol {

inline constexpr int kVersion = 1;

// A window as the host makes it: its sides in whole logical pixels, which is
// all GTK takes.
struct HostWindow {
  std::string label;
  std::string page;
  std::string init_script;
  std::string title;
  int width = 0;
  int height = 0;
  bool visible = false;
  bool decorations = true;
  bool focused = true;
  bool operator==(const HostWindow&) const = default;
};

// The kinds that name a window and nothing else, one type each.
template <class Kind>
struct WindowAction {
  std::string label;
  bool operator==(const WindowAction&) const = default;
};

// App to host.
struct Assets {
  std::map<std::string, std::string> assets;  // path: bytes
  bool operator==(const Assets&) const = default;
};
struct Create {
  HostWindow window;
  bool operator==(const Create&) const = default;
};
using Destroy = WindowAction<struct DestroyKind>;
using Show = WindowAction<struct ShowKind>;
using Hide = WindowAction<struct HideKind>;
using Minimize = WindowAction<struct MinimizeKind>;
using Unminimize = WindowAction<struct UnminimizeKind>;
using Maximize = WindowAction<struct MaximizeKind>;
using Unmaximize = WindowAction<struct UnmaximizeKind>;
struct Focus {
  std::string label;
  std::string activation_token;  // none is empty
  bool operator==(const Focus&) const = default;
};
struct Title {
  std::string label;
  std::string title;
  bool operator==(const Title&) const = default;
};
struct Size {
  std::string label;
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};
struct Eval {
  std::string label;
  std::string script;
  bool operator==(const Eval&) const = default;
};
struct Drag {
  std::string label;
  int button = 0;
  int x = 0;
  int y = 0;
  bool operator==(const Drag&) const = default;
};
// The app's answer to a page's command.
struct Reply {
  uint64_t id = 0;
  Result<Json> result;
  bool operator==(const Reply&) const = default;
};
struct NavigationAnswer {
  uint64_t id = 0;
  bool allow = false;
  bool operator==(const NavigationAnswer&) const = default;
};

// Host to app: ready or failed once, at start; then the rest.
struct Ready {
  int version = kVersion;
  bool operator==(const Ready&) const = default;
};
struct Failed {
  std::string error;
  bool operator==(const Failed&) const = default;
};
struct Command {
  uint64_t id = 0;
  std::string name;
  Json args;
  bool operator==(const Command&) const = default;
};
struct Navigation {
  uint64_t id = 0;
  std::string label;
  std::string url;
  bool operator==(const Navigation&) const = default;
};
struct CloseClicked {
  std::string label;
  bool operator==(const CloseClicked&) const = default;
};
struct Maximized {
  std::string label;
  bool value = false;
  bool operator==(const Maximized&) const = default;
};

using AppMessage = std::variant<Assets, Create, Destroy, Show, Hide, Minimize, Unminimize, Maximize, Unmaximize,
                                Focus, Title, Size, Eval, Drag, Reply, NavigationAnswer>;
using HostMessage = std::variant<Ready, Failed, Command, Navigation, CloseClicked, Maximized>;

[[nodiscard]] Json encode_message(const AppMessage& message);
[[nodiscard]] Json encode_message(const HostMessage& message);

// The message read; or, for one that is not a message of its side, what is
// wrong with it in one line that follows "it sent" (e.g. "a message of the
// unknown type \"x\"").
template <class Message>
[[nodiscard]] Result<Message> decode_message(const Json& message);

// Whether the message says it is of kind Kind, read or not.
template <class Kind>
[[nodiscard]] bool claims(const Json& message);

}  // namespace korvalent::platform::gtk::protocol
