#include "platform/gtk/app/host_process.h"

#include <utility>
#include <variant>

#include "platform/glib/gobject_ptr.h"
#include "platform/net/socket.h"
#include "platform/os/process.h"

namespace korvalent::platform::gtk {

namespace {

using namespace std::chrono_literals;

constexpr guint kLeaveSeconds = 5;
// A restart in place waits this long for its hosts to leave by themselves,
// and as long again for killed ones to be reaped.
constexpr auto kRestartGrace = 2s;

// The host goes with the app, even when the app is killed.
void in_child() { os::die_with_parent(); }

protocol::Assets assets_message(const Assets& assets) {
  protocol::Assets message;
  for (const auto& [path, bytes] : assets) message.assets.emplace(path, bytes);
  return message;
}

// Turns context until left is 0 or limit passes; answers whether left is 0.
bool turn_until_none_left(GMainContext* context, const size_t& left, std::chrono::milliseconds limit) {
  bool expired = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
  g_source_set_callback(
      timer,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired, nullptr);
  g_source_attach(timer, context);
  while (left > 0 && !expired) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  return left == 0;
}

}  // namespace

// Shared with the wait for the process's end, which may come after the
// WindowHost has gone.
struct WindowHost::Process {
  glib::GObjectPtr<GSubprocess> subprocess;
  std::function<void(const std::string& how)> on_ended;  // empty once the app let it go
  std::string failure;  // why the app ended it, when it did
  bool ready = false;


  void end(const std::string& why) {
    failure = why;
    g_subprocess_force_exit(subprocess.get());
  }

  static void on_exit(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Process>> held(static_cast<std::shared_ptr<Process>*>(data));
    std::shared_ptr<Process> self = *held;
    g_subprocess_wait_finish(self->subprocess.get(), result, nullptr);
    if (!self->ready && self->failure.empty()) {
      // What a host said before it ended (why it could not start) may still
      // wait in the channel: the report comes once that has been read.
      g_idle_add_full(G_PRIORITY_LOW, report_exit, new std::shared_ptr<Process>(self),
                      [](gpointer unused) { delete static_cast<std::shared_ptr<Process>*>(unused); });
      return;
    }
    report_exit(held.get());
  }

  static gboolean report_exit(gpointer data) {
    std::shared_ptr<Process> self = *static_cast<std::shared_ptr<Process>*>(data);
    auto on_ended = std::exchange(self->on_ended, nullptr);
    if (!on_ended) return G_SOURCE_REMOVE;
    std::string status = os::ExitStatus::from_wait_status(g_subprocess_get_status(self->subprocess.get())).describe();
    std::string how;
    if (self->ready)
      how = self->failure.empty() ? status : status + ", " + self->failure;
    else
      how = self->failure.empty() ? "it ended before it answered (" + status + ")" : self->failure;
    on_ended(how);
    return G_SOURCE_REMOVE;
  }
};

std::vector<std::weak_ptr<WindowHost::Process>>& WindowHost::started() {
  static std::vector<std::weak_ptr<Process>> processes;
  return processes;
}

WindowHost::WindowHost(std::shared_ptr<Process> process, Handlers handlers)
    : process_(std::move(process)), handlers_(std::move(handlers)) {}

Result<std::unique_ptr<WindowHost>> WindowHost::start(const HostLaunch& launch, const Assets& assets,
                                                      Handlers handlers) {
  auto pair = net::socket_pair();
  if (!pair) return fail("The window host could not be started: " + pair.error());
  // Every other descriptor of the app is closed in the host (GLib's default):
  // it holds its end of the channel and nothing else of the app's.
  glib::GObjectPtr<GSubprocessLauncher> launcher(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE));
  g_subprocess_launcher_take_fd(launcher.get(), pair->second.release(), kHostChannelFd);
  g_subprocess_launcher_set_child_setup(launcher.get(), [](gpointer) { in_child(); }, nullptr, nullptr);
  GError* error = nullptr;
  const std::string app_id = kAppIdArgument + launch.app_id;
  glib::GObjectPtr<GSubprocess> subprocess(
      g_subprocess_launcher_spawn(launcher.get(), &error, launch.program.c_str(), app_id.c_str(), nullptr));
  launcher.reset();  // closes the host's end on this side
  if (!subprocess) return fail("The window host could not be started: " + glib::error_text(error));

  auto process = std::make_shared<Process>();
  process->subprocess = std::move(subprocess);
  process->on_ended = handlers.on_ended;
  g_subprocess_wait_async(process->subprocess.get(), nullptr, Process::on_exit, new std::shared_ptr<Process>(process));
  std::erase_if(started(), [](const std::weak_ptr<Process>& p) { return p.expired(); });
  started().push_back(process);
  std::unique_ptr<WindowHost> host(new WindowHost(process, std::move(handlers)));

  WindowHost* self = host.get();
  auto channel = HostChannel::open(std::move(pair->first),
                                   {.on_message = [self](const Json& m) { self->on_channel_message(m); },
                                    .on_closed = [self](const std::string& why) {
                                      // The host's end closes only when it ends; its end is
                                      // reported then. Before it was ready, that says why.
                                      if (self->process_->ready) self->process_->end(why);
                                      else if (!why.empty()) self->fail_start(why);
                                    }});
  if (!channel) return fail("The window host could not be started: " + channel.error());
  host->channel_ = std::move(*channel);
  // The first message; the host takes it once it has its web engine.
  host->send(assets_message(assets));
  host->start_limit_ = launch.start_limit;
  host->start_timer_ = g_timeout_add_seconds(
      static_cast<guint>(launch.start_limit.count()),
      [](gpointer data) -> gboolean {
        auto* starting = static_cast<WindowHost*>(data);
        starting->start_timer_ = 0;
        starting->fail_start("it did not answer within " + std::to_string(starting->start_limit_.count()) +
                             " seconds");
        return G_SOURCE_REMOVE;
      },
      self);
  return host;
}

void WindowHost::on_channel_message(const Json& message) {
  if (process_->ready) {
    auto handler = handlers_.on_message;  // a copy: the handler may destroy this host
    return handler(message);
  }
  // The host says one thing first: that it is ready, or why it cannot be.
  auto answer = protocol::decode_message<protocol::HostMessage>(message);
  if (answer && std::holds_alternative<protocol::Ready>(*answer)) {
    if (start_timer_) g_source_remove(std::exchange(start_timer_, 0));
    process_->ready = true;
    auto handler = handlers_.on_ready;
    if (handler) handler();
    return;
  }
  if (answer && std::holds_alternative<protocol::Failed>(*answer))
    return fail_start(std::get<protocol::Failed>(*answer).error);
  // A ready it cannot take, of another version most likely, says why.
  if (!answer && protocol::claims<protocol::Ready>(message)) return fail_start("it sent " + answer.error());
  fail_start("it answered " + message.dump());
}

void WindowHost::fail_start(const std::string& why) {
  if (start_timer_) g_source_remove(std::exchange(start_timer_, 0));
  channel_->abandon();
  process_->end(why);
}

void WindowHost::end(const std::string& why) {
  channel_->abandon();
  process_->end(why);
}

WindowHost::~WindowHost() {
  if (start_timer_) g_source_remove(start_timer_);
  process_->on_ended = nullptr;
  channel_.reset();
  // A host that cannot leave by itself (its loop stuck) is ended.
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, kLeaveSeconds,
      [](gpointer subprocess) -> gboolean {
        g_subprocess_force_exit(G_SUBPROCESS(subprocess));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(process_->subprocess.get()), g_object_unref);
}

void WindowHost::end_all() {
  std::vector<glib::GObjectPtr<GSubprocess>> running;
  for (const auto& weak : started())
    if (auto process = weak.lock()) running.emplace_back(G_SUBPROCESS(g_object_ref(process->subprocess.get())));
  started().clear();
  if (running.empty()) return;
  // A context of its own: nothing else of the app's runs meanwhile, and the
  // waits are answered here.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  glib::GObjectPtr<GCancellable> cancellable(g_cancellable_new());
  size_t left = running.size();
  for (const auto& subprocess : running)
    g_subprocess_wait_async(
        subprocess.get(), cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer counter) {
          g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
          --*static_cast<size_t*>(counter);
        },
        &left);
  if (!turn_until_none_left(context, left, kRestartGrace)) {
    for (const auto& subprocess : running) g_subprocess_force_exit(subprocess.get());
    (void)turn_until_none_left(context, left, kRestartGrace);
  }
  // One stuck in the kernel beyond that is given up; every wait is answered
  // before the counter it updates goes.
  g_cancellable_cancel(cancellable.get());
  while (left > 0) g_main_context_iteration(context, TRUE);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

}  // namespace korvalent::platform::gtk
