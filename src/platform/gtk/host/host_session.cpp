#include "platform/gtk/host/host_session.h"

#include <optional>
#include <utility>

#include "platform/text/base64url.h"

namespace korvalent::platform::gtk {

namespace {

// The answer waiting under the message's id, taken out; nothing when there is
// none (answered already).
template <class Fn>
std::optional<Fn> take(std::map<uint64_t, Fn>& waiting, const Json& message) {
  auto it = waiting.find(message.at("id").get<uint64_t>());
  if (it == waiting.end()) return std::nullopt;
  Fn fn = std::move(it->second);
  waiting.erase(it);
  return fn;
}

}  // namespace

HostSession::HostSession(std::unique_ptr<WebEngine> engine, std::shared_ptr<Assets> assets)
    : engine_(std::move(engine)), assets_(std::move(assets)) {}

HostSession::~HostSession() {
  // The windows before the engine that made their views.
  windows_.clear();
  engine_.reset();
}

Status HostSession::handle(const Json& m) {
  try {
    const std::string& type = m.at("type").get_ref<const std::string&>();
    if (type == "assets") {
      store_assets(m.at("assets"));
      return {};
    }
    if (type == "create") {
      create(m.at("window"));
      return {};
    }
    if (type == "reply") {
      if (auto reply = take(replies_, m))
        (*reply)(m.at("ok").get<bool>() ? CommandResult(m.at("value")) : fail(m.at("error").get<std::string>()));
      return {};
    }
    if (type == "navigation_answer") {
      if (auto decide = take(navigations_, m)) (*decide)(m.at("allow").get<bool>());
      return {};
    }
    const auto label = m.at("label").get<std::string>();
    if (type == "destroy") {
      windows_.erase(label);
      return {};
    }
    auto found = windows_.find(label);
    // The app asks only about windows it made here.
    if (found == windows_.end()) return fail("the app named a window it never made: " + label);
    WebWindow& w = *found->second;
    if (type == "show") w.show();
    else if (type == "hide") w.hide();
    else if (type == "minimize") w.minimize();
    else if (type == "unminimize") w.unminimize();
    else if (type == "maximize") w.maximize();
    else if (type == "unmaximize") w.unmaximize();
    else if (type == "focus") w.focus(m.value("activation_token", std::string()));
    else if (type == "title") w.set_title(m.at("title").get<std::string>());
    else if (type == "size") w.set_size(m.at("width").get<int>(), m.at("height").get<int>());
    else if (type == "eval") w.eval(m.at("script").get<std::string>());
    else if (type == "drag")
      w.start_dragging({.button = m.at("button").get<int>(), .x = m.at("x").get<int>(), .y = m.at("y").get<int>()});
    else return fail("the app sent a message of the unknown type " + type);
    return {};
  } catch (const Json::exception& e) {
    return fail(std::string("the app sent a message that lacks what its type needs: ") + e.what());
  }
}

void HostSession::store_assets(const Json& encoded) {
  for (const auto& [path, text] : encoded.items()) {
    auto bytes = text::base64url_decode(text.get<std::string>());
    if (!bytes) continue;
    const std::string& stored = asset_bytes_[path] = std::move(*bytes);
    (*assets_)[path] = stored;
  }
}

void HostSession::create(const Json& j) {
  WindowConfig config;
  config.label = j.at("label").get<std::string>();
  config.page = j.at("page").get<std::string>();
  config.init_script = j.at("init_script").get<std::string>();
  config.title = j.at("title").get<std::string>();
  config.width = j.at("width").get<double>();
  config.height = j.at("height").get<double>();
  config.visible = j.at("visible").get<bool>();
  config.decorations = j.at("decorations").get<bool>();
  config.focused = j.at("focused").get<bool>();
  windows_.erase(config.label);
  windows_.emplace(config.label, std::make_unique<WebWindow>(config, *engine_, callbacks_for(config.label)));
}

WebWindow::Callbacks HostSession::callbacks_for(const std::string& label) {
  return {
      .dispatch =
          [this](const std::string& name, const Json& args, std::function<void(CommandResult)> reply) {
            const uint64_t id = ++next_id_;
            replies_.emplace(id, std::move(reply));
            channel_->send({{"type", "command"}, {"id", id}, {"name", name}, {"args", args}});
          },
      .ask_navigation =
          [this, label](const std::string& url, std::function<void(bool)> decide) {
            const uint64_t id = ++next_id_;
            navigations_.emplace(id, std::move(decide));
            channel_->send({{"type", "navigation"}, {"id", id}, {"label", label}, {"url", url}});
          },
      .close_clicked = [this, label] { channel_->send({{"type", "close_clicked"}, {"label", label}}); },
      .maximized_changed =
          [this, label](bool maximized) {
            channel_->send({{"type", "maximized"}, {"label", label}, {"value", maximized}});
          },
  };
}

}  // namespace korvalent::platform::gtk
