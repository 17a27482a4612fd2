/*
 * Turns each decoded message from the app into an action on a WebWindow kept under its label. In
 * the other direction, it sends the windows' page calls and navigation questions to the app as
 * numbered messages and matches the answers by id. Both kinds of question draw from one counter,
 * next_id_, so an id names at most one waiting callback across replies_ and navigations_. Assets
 * the app sends are kept in asset_bytes_ and written into the shared Assets the engine serves. The
 * channel must be set before any window callback fires, because say sends through it.
 */
#include "platform/gtk/host/host_session.h"

#include <optional>
#include <type_traits>
#include <utility>

namespace korvalent::platform::gtk {

namespace {

// The answer waiting under id, taken out; nothing when there is none
// (answered already).
template <class Fn>
std::optional<Fn> take(std::map<uint64_t, Fn>& waiting, uint64_t id) {
  auto it = waiting.find(id);
  if (it == waiting.end()) return std::nullopt;
  // The callback is moved out before the erase so that it outlives the map entry; the caller runs
  // it afterwards.
  Fn fn = std::move(it->second);
  waiting.erase(it);
  return fn;
}

// What each message about a window does to it.
void act(WebWindow& w, const protocol::Show&) { w.show(); }
void act(WebWindow& w, const protocol::Hide&) { w.hide(); }
void act(WebWindow& w, const protocol::Minimize&) { w.minimize(); }
void act(WebWindow& w, const protocol::Unminimize&) { w.unminimize(); }
void act(WebWindow& w, const protocol::Maximize&) { w.maximize(); }
void act(WebWindow& w, const protocol::Unmaximize&) { w.unmaximize(); }
void act(WebWindow& w, const protocol::Focus& m) { w.focus(m.activation_token); }
void act(WebWindow& w, const protocol::Title& m) { w.set_title(m.title); }
void act(WebWindow& w, const protocol::Size& m) { w.set_size(m.width, m.height); }
void act(WebWindow& w, const protocol::Eval& m) { w.eval(m.script); }
void act(WebWindow& w, const protocol::Drag& m) { w.start_dragging({.button = m.button, .x = m.x, .y = m.y}); }

}  // namespace

HostSession::HostSession(std::unique_ptr<WebEngine> engine, std::shared_ptr<Assets> assets, std::string app_id)
    : engine_(std::move(engine)), assets_(std::move(assets)), app_id_(std::move(app_id)) {}

HostSession::~HostSession() {
  // The windows before the engine that made their views.
  windows_.clear();
  engine_.reset();
}

Status HostSession::handle(const Json& json) {
  auto message = protocol::decode_message<protocol::AppMessage>(json);
  // Any error returned from here makes main quit its loop.
  if (!message) return fail("the app sent " + message.error());
  return std::visit(
      [this](auto& m) -> Status {
        using Kind = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<Kind, protocol::Assets>) {
          store_assets(std::move(m.assets));
        } else if constexpr (std::is_same_v<Kind, protocol::Create>) {
          create(m.window);
        } else if constexpr (std::is_same_v<Kind, protocol::Reply>) {
          // An id never asked about, or a second answer to the same id, finds nothing and does
          // nothing.
          if (auto reply = take(replies_, m.id)) (*reply)(std::move(m.result));
        } else if constexpr (std::is_same_v<Kind, protocol::NavigationAnswer>) {
          if (auto decide = take(navigations_, m.id)) (*decide)(m.allow);
        } else if constexpr (std::is_same_v<Kind, protocol::Destroy>) {
          // Erasing destroys the WebWindow, whose destructor stops its page. A label that is not
          // there erases nothing and is not an error.
          windows_.erase(m.label);
        } else {
          auto found = windows_.find(m.label);
          // The app asks only about windows it made here.
          if (found == windows_.end()) return fail("the app named a window it never made: " + m.label);
          // Overload resolution on the message's type picks one of the act functions above, so a
          // new window message kind without an act fails to compile.
          act(*found->second, m);
        }
        return {};
      },
      *message);
}

void HostSession::store_assets(std::map<std::string, std::string> assets) {
  for (auto& [path, bytes] : assets) {
    // The bytes live in asset_bytes_. A path sent again replaces its earlier bytes in both maps.
    const std::string& stored = asset_bytes_[path] = std::move(bytes);
    (*assets_)[path] = stored;
  }
}

void HostSession::create(const protocol::HostWindow& window) {
  // The erase comes first so that a label made again replaces the old window, which is destroyed
  // before the new one is built; emplace alone would keep the old window and drop the new one.
  windows_.erase(window.label);
  windows_.emplace(window.label, std::make_unique<WebWindow>(window, app_id_, *engine_, callbacks_for(window.label)));
}

void HostSession::say(const protocol::HostMessage& message) { channel_->send(protocol::encode_message(message)); }

WebWindow::Callbacks HostSession::callbacks_for(const std::string& label) {
  return {
      .dispatch =
          [this](const std::string& name, const Json& args, std::function<void(CommandResult)> reply) {
            // Pre-increment makes the first id 1.
            const uint64_t id = ++next_id_;
            replies_.emplace(id, std::move(reply));
            say(protocol::Command{.id = id, .name = name, .args = args});
          },
      .ask_navigation =
          [this, label](const std::string& url, std::function<void(bool)> decide) {
            const uint64_t id = ++next_id_;
            navigations_.emplace(id, std::move(decide));
            say(protocol::Navigation{.id = id, .label = label, .url = url});
          },
      .close_clicked = [this, label] { say(protocol::CloseClicked{.label = label}); },
      .maximized_changed =
          [this, label](bool maximized) {
            say(protocol::Maximized{.label = label, .value = maximized});
          },
  };
}

}  // namespace korvalent::platform::gtk
