#include "platform/gtk/window_host.h"

#include <sys/prctl.h>

#include <csignal>
#include <utility>

#include "platform/base64url.h"
#include "platform/process.h"
#include "platform/socket.h"

namespace korvalent::platform::gtk {

namespace {

using namespace std::chrono_literals;

// Loading WebKit on a busy machine takes a second or two; far longer means
// the host hangs, and the window request fails instead of waiting on.
constexpr auto kStartLimit = 20s;
constexpr guint kLeaveSeconds = 5;

std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// The host goes with the app, even when the app is killed.
void in_child() { prctl(PR_SET_PDEATHSIG, SIGKILL); }

Json assets_message(const Assets& assets) {
  Json encoded = Json::object();
  for (const auto& [path, bytes] : assets) encoded[path] = base64url_encode(bytes);
  return Json{{"type", "assets"}, {"assets", std::move(encoded)}};
}

}  // namespace

// Shared with the wait for the process's end, which may come after the
// WindowHost has gone.
struct WindowHost::Process {
  GSubprocess* subprocess = nullptr;
  std::function<void(const std::string& how)> on_ended;  // empty once the app let it go
  std::string failure;  // why the app ended it, when it did

  ~Process() { g_object_unref(subprocess); }

  void end(const std::string& why) {
    failure = why;
    g_subprocess_force_exit(subprocess);
  }

  static void on_exit(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Process>> held(static_cast<std::shared_ptr<Process>*>(data));
    std::shared_ptr<Process> self = *held;
    g_subprocess_wait_finish(self->subprocess, result, nullptr);
    auto on_ended = std::exchange(self->on_ended, nullptr);
    if (!on_ended) return;
    std::string how = process::ExitStatus::from_wait_status(g_subprocess_get_status(self->subprocess)).describe();
    if (!self->failure.empty()) how += ", " + self->failure;
    on_ended(how);
  }
};

Result<std::unique_ptr<WindowHost>> WindowHost::start(const WindowHostLaunch& launch, const Assets& assets,
                                                      Handlers handlers) {
  auto pair = socket_pair();
  if (!pair) return fail("The window host could not be started: " + pair.error());
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
  g_subprocess_launcher_take_fd(launcher, pair->second.release(), kHostChannelFd);
  g_subprocess_launcher_set_child_setup(launcher, [](gpointer) { in_child(); }, nullptr, nullptr);
  GError* error = nullptr;
  const std::string app_id = kAppIdArgument + launch.app_id;
  GSubprocess* subprocess =
      g_subprocess_launcher_spawn(launcher, &error, launch.program.c_str(), app_id.c_str(), nullptr);
  g_object_unref(launcher);  // closes the host's end on this side
  if (!subprocess) return fail("The window host could not be started: " + error_text(error));

  auto process = std::make_shared<Process>();
  process->subprocess = subprocess;
  process->on_ended = std::move(handlers.on_ended);
  g_subprocess_wait_async(subprocess, nullptr, Process::on_exit, new std::shared_ptr<Process>(process));
  std::unique_ptr<WindowHost> host(new WindowHost(process));

  std::weak_ptr<Process> weak = process;
  auto channel = HostChannel::open(
      std::move(pair->first),
      {.on_message = std::move(handlers.on_message), .on_closed = [weak](const std::string& why) {
         // The host's end closes only when it ends; its end is reported then.
         if (auto p = weak.lock()) p->end(why);
       }});
  if (!channel) return fail("The window host could not be started: " + channel.error());
  host->channel_ = std::move(*channel);

  // The host says one thing, then waits for the app: nothing else can be
  // in the channel before this answer.
  auto answer = host->channel_->receive_within(kStartLimit);
  if (!answer) return fail("The window host could not be started: " + answer.error());
  const Json& said = *answer;
  if (said["type"] == "failed" && said.contains("error") && said["error"].is_string())
    return fail(said["error"].get<std::string>());
  if (said["type"] != "ready") return fail("The window host could not be started: it answered " + said.dump());
  host->send(assets_message(assets));
  return host;
}

void WindowHost::end(const std::string& why) { process_->end(why); }

WindowHost::~WindowHost() {
  process_->on_ended = nullptr;
  channel_.reset();
  // A host that cannot leave by itself (its loop stuck) is ended.
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, kLeaveSeconds,
      [](gpointer subprocess) -> gboolean {
        g_subprocess_force_exit(G_SUBPROCESS(subprocess));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(process_->subprocess), g_object_unref);
}

}  // namespace korvalent::platform::gtk
