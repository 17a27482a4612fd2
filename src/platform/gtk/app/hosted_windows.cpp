/*
 * Keeps the app's own record of each window, keyed by label, and answers every question from that
 * record; changes are forwarded to a WindowHost only when one is running. host() starts the host
 * on demand and sends a Create for every kept window, so state lives here, not in the host. When a
 * start fails, later starts are refused for a growing pause. schedule_leave arms a GLib timeout
 * that drops the host once no window is visible. host_token_ lets command replies that arrive late
 * find out that their host has gone.
 */
#include "platform/gtk/app/hosted_windows.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/gtk/guarded_call.h"
#include "platform/gtk/pointer.h"
#include "platform/os/environment.h"
#include "platform/text/utf8.h"

namespace korvalent::platform::gtk {

namespace {

// The idle time used when the environment variable is unset or cannot be read.
constexpr std::chrono::seconds kIdleTime{60};
constexpr std::chrono::seconds kFirstStartPause{2};
constexpr std::chrono::seconds kLongestStartPause{120};


std::string no_window(const std::string& label) { return "There is no window labelled " + text::quoted(label) + "."; }

// "%g" keeps short values readable in messages: 800 prints "800", 1e6 prints "1e+06", and NaN
// prints "nan".
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// GTK sizes are whole logical pixels; X11 holds a window's sides in 15 bits.
Result<std::pair<int, int>> window_size(double width, double height) {
  // The test is written as a negated conjunction so that NaN, which fails every comparison, is
  // refused too. For example, 0.4 is refused, 0.5 rounds to 1, and 800.5 rounds to 801.
  constexpr double kLargest = 32767;
  if (!(width >= 0.5 && width <= kLargest && height >= 0.5 && height <= kLargest))
    return fail("The window size " + number(width) + " × " + number(height) +
                " is not a size a window can have.");
  return std::pair<int, int>(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
}

// Strips leading slashes and any query or fragment, so "/index.html?x=1#top" becomes "index.html".
// With neither "?" nor "#", find_first_of gives npos and the whole rest is kept.
std::string_view page_path(std::string_view page) {
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return page.substr(0, page.find_first_of("?#"));
}

}  // namespace

// Only a whole, unsigned decimal counts: "90" gives 90 s. "90s", "0", "-5" and "" all fall back to
// 60 s.
std::chrono::seconds window_host_idle_time() {
  auto text = os::env("KORVALENT_WINDOW_HOST_IDLE_SECONDS");
  if (!text) return kIdleTime;
  unsigned seconds = 0;
  const char* end = text->data() + text->size();
  auto [at, error] = std::from_chars(text->data(), end, seconds);
  if (error != std::errc() || at != end || seconds == 0) return kIdleTime;
  return std::chrono::seconds(seconds);
}

// Doubles once per failure after the first: 1 failure gives 2 s, 3 give 8 s, and 7 reach 128 s,
// which is cut to 120. The loop stops doubling at the cap, so a large count cannot overflow.
std::chrono::seconds window_host_start_pause(unsigned failures) {
  if (failures == 0) return std::chrono::seconds(0);
  auto pause = kFirstStartPause;
  for (unsigned i = 1; i < failures && pause < kLongestStartPause; ++i) pause *= 2;
  return std::min(pause, kLongestStartPause);
}

HostedWindows::HostedWindows(HostLaunch launch, std::shared_ptr<const Assets> assets, Callbacks callbacks)
    : launch_(std::move(launch)), assets_(std::move(assets)), callbacks_(std::move(callbacks)) {}

// The timeout is removed first, because its callback holds this raw pointer. The token is reset
// before the host is, so any dispatch reply still pending is dropped.
HostedWindows::~HostedWindows() {
  if (leave_source_) g_source_remove(leave_source_);
  host_token_.reset();
  host_.reset();
}

HostedWindows::Window* HostedWindows::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

const HostedWindows::Window* HostedWindows::find(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

// Everything is checked before host() runs, so a bad config never starts a host.
Status HostedWindows::create(const WindowConfig& config) {
  if (windows_.contains(config.label))
    return fail("The window label " + text::quoted(config.label) + " is already taken.");
  auto size = window_size(config.width, config.height);
  if (!size) return fail(size.error());
  if (!assets_->contains(std::string(page_path(config.page))))
    return fail("The page " + text::quoted(config.page) + " is not among the app's assets.");
  auto started = host();
  if (!started) return fail("The window could not be created: " + started.error());
  // The window goes into windows_ only after host(), so a freshly started host gets its Create
  // once, from the send_create below.
  Window window{.serial = ++next_serial_, .config = config, .visible = config.visible};
  window.config.width = size->first;
  window.config.height = size->second;
  send_create(window);
  windows_.emplace(config.label, std::move(window));
  schedule_leave();
  return {};
}

Result<bool> HostedWindows::visible(const std::string& label) const {
  const Window* w = find(label);
  if (!w) return fail(no_window(label));
  return w->visible;
}

Result<bool> HostedWindows::maximized(const std::string& label) const {
  const Window* w = find(label);
  if (!w) return fail(no_window(label));
  return w->maximized;
}

Status HostedWindows::set_event_handler(const std::string& label, std::function<void(WindowEvent&)> handler) {
  Window* w = find(label);
  if (!w) return fail(no_window(label));
  w->event_handler = std::move(handler);
  return {};
}

Status HostedWindows::set_title(const std::string& label, const std::string& title) {
  Window* w = find(label);
  if (!w) return fail(no_window(label));
  w->config.title = title;
  // With no host running, only the record changes; the next Create carries the new title.
  if (host_) host_->send(protocol::Title{.label = label, .title = title});
  return {};
}

Status HostedWindows::set_size(const std::string& label, double width, double height) {
  auto size = window_size(width, height);
  if (!size) return fail(size.error());
  Window* w = find(label);
  if (!w) return fail(no_window(label));
  w->config.width = size->first;
  w->config.height = size->second;
  if (host_) host_->send(protocol::Size{.label = label, .width = size->first, .height = size->second});
  return {};
}

Status HostedWindows::show(const std::string& label) {
  if (!find(label)) return fail(no_window(label));
  auto started = host();
  if (!started) return fail(started.error());
  // The flag is set after host(), because starting a host marks every kept window hidden.
  find(label)->visible = true;
  (*started)->send(protocol::Show{.label = label});
  schedule_leave();
  return {};
}

Status HostedWindows::hide(const std::string& label) {
  Window* w = find(label);
  if (!w) return fail(no_window(label));
  w->visible = false;
  if (host_) host_->send(protocol::Hide{.label = label});
  schedule_leave();
  return {};
}

Status HostedWindows::start_dragging(const std::string& label) {
  Window* w = find(label);
  if (!w) return fail(no_window(label));
  // A drag is refused for a hidden window even though on_screen would start a host for it.
  if (!w->visible) return fail("The window is not shown, so it cannot be dragged.");
  // The window manager moves the window while the button stays down; with no
  // button down there is nothing to follow.
  auto pointer = held_pointer();
  if (!pointer) return fail("No mouse button is held down, so there is no drag to start.");
  return on_screen(label, protocol::Drag{.label = label, .button = pointer->button, .x = pointer->x, .y = pointer->y});
}

Status HostedWindows::eval(const std::string& label, const std::string& script) {
  return on_screen(label, protocol::Eval{.label = label, .script = script});
}

Status HostedWindows::on_screen(const std::string& label, const protocol::AppMessage& message) {
  if (!find(label)) return fail(no_window(label));
  auto started = host();
  if (!started) return fail(started.error());
  (*started)->send(message);
  schedule_leave();
  return {};
}

Status HostedWindows::close(const std::string& label) {
  Window* w = find(label);
  if (!w) return fail(no_window(label));
  // The handler may close this window and create another with the same label; the serial tells the
  // two apart.
  const uint64_t serial = w->serial;
  WindowEvent event{WindowEvent::Kind::CloseRequested, false};
  // A copy: the handler may replace itself, or close the window, while it runs.
  if (auto handler = w->event_handler) call_guarded("window event handler", [&] { handler(event); });
  if (event.prevent_close) return {};
  w = find(label);
  // The window is gone, or was replaced while the handler ran, so there is nothing left to
  // destroy.
  if (!w || w->serial != serial) return {};
  windows_.erase(label);
  if (host_) host_->send(protocol::Destroy{.label = label});
  schedule_leave();
  return {};
}

Result<WindowHost*> HostedWindows::host() {
  if (host_) return host_.get();
  // A host that could not start a moment ago would most likely fail again;
  // the request fails at once and says when the next start comes.
  auto pause = std::chrono::ceil<std::chrono::seconds>(next_start_ - std::chrono::steady_clock::now());
  if (failed_starts_ > 0 && pause.count() > 0)
    return fail("The window host could not start (" + start_failure_ + "); it is tried again in " +
                std::to_string(pause.count()) + " s.");
  auto started = WindowHost::start(launch_, *assets_,
                                   {.on_ready =
                                        [this] {
                                          // Only a start that reached ready clears the failure
                                          // count.
                                          host_ready_ = true;
                                          failed_starts_ = 0;
                                        },
                                    .on_message = [this](const Json& m) { on_message(m); },
                                    .on_ended = [this](const std::string& how) { on_host_ended(how); }});
  if (!started) return fail(started.error());
  host_ = std::move(*started);
  host_ready_ = false;
  // A new token for each host means that weak copies taken for the previous host are already
  // expired.
  host_token_ = std::make_shared<bool>(true);
  // Windows the app kept while no host ran come back hidden, pages fresh.
  for (auto& [label, window] : windows_) {
    window.visible = false;
    window.maximized = false;
    send_create(window);
  }
  return host_.get();
}

void HostedWindows::send_create(const Window& window) {
  const WindowConfig& c = window.config;
  // The size is whole already: window_size rounded it.
  host_->send(protocol::Create{.window = {.label = c.label,
                                          .page = c.page,
                                          .init_script = c.init_script,
                                          .title = c.title,
                                          .width = static_cast<int>(c.width),
                                          .height = static_cast<int>(c.height),
                                          .visible = window.visible,
                                          .decorations = c.decorations,
                                          .focused = c.focused}});
}

void HostedWindows::on_message(const Json& json) {
  auto message = protocol::decode_message<protocol::HostMessage>(json);
  // A message that does not decode ends the host; WindowHost::end reports this through on_ended.
  if (!message) return host_->end("it sent " + message.error());
  std::visit(
      [&](auto& m) {
        using Kind = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<Kind, protocol::Command>) {
          // dispatch may answer later, after this host has ended or been replaced; the weak token
          // then refuses the reply.
          std::weak_ptr<bool> token = host_token_;
          callbacks_.dispatch(m.name, m.args, [this, token, id = m.id](CommandResult result) {
            if (token.expired()) return;
            host_->send(protocol::Reply{.id = id, .result = std::move(result)});
          });
        } else if constexpr (std::is_same_v<Kind, protocol::Navigation>) {
          const Window* w = find(m.label);
          // A navigation for an unknown label is refused. With a hook, allowed is set false first,
          // so the navigation stays refused unless the guarded call sets it.
          bool allowed = w != nullptr;
          if (w && w->config.on_navigation) {
            auto hook = w->config.on_navigation;
            allowed = false;
            call_guarded("navigation hook", [&] { allowed = hook(m.url); });
          }
          if (host_) host_->send(protocol::NavigationAnswer{.id = m.id, .allow = allowed});
        } else if constexpr (std::is_same_v<Kind, protocol::CloseClicked>) {
          // A click from a window the app has already dropped is ignored.
          if (find(m.label)) call_guarded("window close", [&] { callbacks_.close_clicked(m.label); });
        } else if constexpr (std::is_same_v<Kind, protocol::Maximized>) {
          if (Window* w = find(m.label)) w->maximized = m.value;
        } else {
          // Ready and failed come once, first.
          host_->end("it answered its start again: " + json.dump());
        }
      },
      *message);
}

void HostedWindows::on_host_ended(const std::string& how) {
  // Only a host that never became ready counts as a failed start. The third failure in a row, for
  // example, blocks starts for 8 s.
  if (host_ready_) {
    std::fprintf(stderr, "Korvalent window host ended (%s); the window opens again when it is next asked for.\n",
                 how.c_str());
  } else {
    start_failure_ = how;
    const auto pause = window_host_start_pause(++failed_starts_);
    next_start_ = std::chrono::steady_clock::now() + pause;
    std::fprintf(stderr,
                 "Korvalent window host could not start (%s); the window opens when it is next asked for, in %lld s "
                 "at the earliest.\n",
                 how.c_str(), static_cast<long long>(pause.count()));
  }
  // The host is already gone, so a pending idle timeout has nothing left to drop.
  if (leave_source_) g_source_remove(leave_source_);
  leave_source_ = 0;
  let_host_go();
  // Nothing shows without a host; the next show or on_screen request starts one again.
  for (auto& [label, window] : windows_) window.visible = false;
}

// visible is left alone: the idle timer only fires when every window is already hidden.
void HostedWindows::let_host_go() {
  host_token_.reset();
  host_.reset();
  host_ready_ = false;
  for (auto& [label, window] : windows_) window.maximized = false;
}

void HostedWindows::end_hosts() {
  if (leave_source_) g_source_remove(leave_source_);
  leave_source_ = 0;
  let_host_go();
  // let_host_go runs first, so this host's channel is closed before end_all waits for the
  // processes to leave.
  WindowHost::end_all();
}

void HostedWindows::schedule_leave() {
  bool showing = false;
  for (const auto& [label, window] : windows_) showing = showing || window.visible;
  // A visible window, or no host at all, cancels the countdown.
  if (!host_ || showing) {
    if (leave_source_) g_source_remove(leave_source_);
    leave_source_ = 0;
    return;
  }
  // An armed timer is kept, so repeated hides do not push the host's leaving further back.
  if (leave_source_) return;
  leave_source_ = g_timeout_add_seconds(
      static_cast<guint>(window_host_idle_time().count()),
      [](gpointer data) -> gboolean {
        auto* self = static_cast<HostedWindows*>(data);
        // Returning G_SOURCE_REMOVE destroys the source, so its id is cleared; a later
        // g_source_remove on it would name a source that no longer exists.
        self->leave_source_ = 0;
        self->let_host_go();
        return G_SOURCE_REMOVE;
      },
      this);
}

}  // namespace korvalent::platform::gtk
