// korvalent-window-host: the app's windows and web engine in a process of
// their own, started by the app with its end of a socketpair as descriptor 3
// and the app id its windows carry as its argument (--app-id=ID).
// It leaves when the app closes that end, so everything WebKit holds (its
// libraries, the software GL driver, its helper processes) goes with it.
#include <gtk/gtk.h>

#include <cstdio>
#include <memory>

#include "platform/gtk/host/app_identity.h"
#include "platform/gtk/host/host_session.h"
#include "platform/gtk/protocol/host_channel.h"
#include "platform/gtk/protocol/host_messages.h"
#include "platform/gtk/protocol/web_engine.h"
#include "platform/os/fd.h"
#include "platform/os/paths.h"

using namespace korvalent;
using namespace korvalent::platform::gtk;

namespace {

void say(const std::string& line) { std::fprintf(stderr, "Korvalent window host: %s\n", line.c_str()); }

Result<std::unique_ptr<HostSession>> open_session(const std::string& app_id, std::shared_ptr<Assets> assets) {
  take_app_id(app_id);
  if (!gtk_init_check(nullptr, nullptr))
    return fail("GTK could not open a display (is DISPLAY or WAYLAND_DISPLAY set?).");
  // Windows without the app's icon still work.
  if (auto shown = show_app_identity(app_id); !shown) say(shown.error());
  auto folder = os::executable_dir();
  if (!folder) return fail(folder.error());
  auto engine = open_web_engine(*folder, assets);
  if (!engine) return fail(engine.error());
  return std::make_unique<HostSession>(std::move(*engine), std::move(assets), app_id);
}

}  // namespace

int main(int argc, char** argv) {
  // The channel is the one descriptor the app hands over, and nothing this
  // host starts may hold it: WebKit's web and network processes inherit every
  // descriptor not marked, and a web process holding it could speak to the
  // app as the host does.
  if (auto marked = korvalent::os::set_close_on_exec(kHostChannelFd); !marked) {
    say("it is started by the app only, with its channel as descriptor 3: " + marked.error());
    return 2;
  }
  auto app_id = app_id_argument(argc, argv);
  if (!app_id) {
    say(app_id.error());
    return 2;
  }
  // The webview renders in software; GTK would load the OpenGL driver only
  // to pick visuals. A value the user set stays.
  g_setenv("GDK_GL", "disable", FALSE);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // The app may send before the host is ready; its messages wait in the
  // socket until the channel is watched, once the session can take them.
  auto opened = open_session(*app_id, std::make_shared<Assets>());
  std::unique_ptr<HostSession> session = opened ? std::move(*opened) : nullptr;
  auto channel = HostChannel::open(
      korvalent::os::UniqueFd(kHostChannelFd),
      {.on_message =
           [&](const Json& message) {
             auto handled = session->handle(message);
             if (handled) return;
             say(handled.error());
             g_main_loop_quit(loop);
           },
       .on_closed =
           [&](const std::string& why) {
             if (!why.empty()) say("lost the app: " + why);
             g_main_loop_quit(loop);
           }});
  if (!channel) {
    say("it is started by the app only, with its channel as descriptor 3: " + channel.error());
    return 2;
  }
  if (!session) {
    (*channel)->send(protocol::encode_message(protocol::Failed{.error = opened.error()}));
    return 1;
  }
  session->set_channel(channel->get());
  (*channel)->send(protocol::encode_message(protocol::Ready{}));
  g_main_loop_run(loop);
  session.reset();
  channel->reset();
  g_main_loop_unref(loop);
  return 0;
}
