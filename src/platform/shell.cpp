/*
 * Gives every public shell operation one cross-thread path. Most calls go through on_loop. It runs
 * the backend's *_impl inline when the caller is already on the loop thread; otherwise it posts
 * the call to the Loop's task queue and blocks on a future. Loop keeps the queue, the run state
 * and the wake callback under one mutex, and post accepts work only while the state is Running.
 * run() marks the loop Running, posts set-up as the first task, runs the backend loop, then marks
 * it Stopped and drops whatever is still queued. exit and restart both queue run_exit_sequence,
 * which quits the loop; run() relaunches afterwards when restart was asked for.
 */
#include "platform/shell.h"

#include <cstdio>
#include <future>

#include "platform/net/session_bus.h"
#include "platform/os/paths.h"
#include "platform/os/process.h"
#include "platform/os/thread.h"

namespace korvalent::platform {

// Held through a shared_ptr, so a detached command thread that copied loop_ keeps it alive; once
// the state is Stopped, that thread's post just returns false.
struct Shell::Loop {
  // NotStarted before run(), Running from the start of run() until run_loop_impl returns, Stopped
  // after; post refuses work outside Running.
  enum class State { NotStarted, Running, Stopped };
  std::mutex mutex;
  State state = State::NotStarted;
  // Set by run() and compared only while the state is Running.
  std::thread::id thread;
  std::deque<std::function<void()>> tasks;
  // Set to call wake_impl when run() starts, and cleared when the loop stops, so post never calls
  // it outside Running.
  std::function<void()> wake;
  int exit_status = 0;
  // Set once an exit sequence or a failed set-up has begun; it makes any later exit or restart
  // task a no-op.
  bool exiting = false;
  // Read by run() after the loop stops, to decide whether to relaunch.
  bool restart = false;
  // Read at start: once an update has exchanged the bundle, /proc/self/exe
  // follows the old copy, while this path names the new one.
  std::filesystem::path executable;

  bool post(std::function<void()> fn) {
    std::lock_guard lock(mutex);
    if (state != State::Running) return false;
    tasks.push_back(std::move(fn));
    // Called under the lock so that run() cannot clear it (and the backend
    // go away) in between.
    wake();
    return true;
  }
};

// An unreadable executable path becomes an empty path here rather than a failure.
Shell::Shell() : loop_(std::make_shared<Loop>()) { loop_->executable = os::executable_path().value_or(""); }
Shell::~Shell() = default;

// Requiring Running means that, after run() has returned, even its own thread goes through post,
// which then fails with a text instead of running inline.
bool Shell::on_loop_thread() const {
  std::lock_guard lock(loop_->mutex);
  return loop_->state == Loop::State::Running && loop_->thread == std::this_thread::get_id();
}

bool Shell::post(std::function<void()> fn) { return loop_->post(std::move(fn)); }

void Shell::relaunch_impl() { os::exec_self(loop_->executable); }

// Each task is taken out under the lock but run without it, so a task may post more work without
// deadlocking on the non-recursive mutex; work posted meanwhile runs in this same call.
void Shell::drain_tasks() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(loop_->mutex);
      if (loop_->tasks.empty()) return;
      task = std::move(loop_->tasks.front());
      loop_->tasks.pop_front();
    }
    task();
  }
}

template <class R>
R Shell::on_loop(std::function<R()> fn) {
  // guarded and fn are captured by reference: the caller stays in future.get() until the task has
  // run or been destroyed.
  auto guarded = [&fn]() -> R {
    try {
      return fn();
    } catch (...) {
      return fail(current_exception_text());
    }
  };
  // Posting from the loop thread and then waiting would never return, because the loop could not
  // drain while blocked here.
  if (on_loop_thread()) return guarded();
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  if (!post([promise, &guarded] { promise->set_value(guarded()); }))
    return fail("the event loop is not running");
  try {
    return future.get();
  } catch (const std::future_error&) {
    return fail("the event loop stopped before the call ran");
  }
}

int Shell::run(SetupFn setup, RunEventFn on_event) {
  on_event_ = std::move(on_event);
  {
    std::lock_guard lock(loop_->mutex);
    // Running must be set before set-up is posted, or post would refuse it.
    loop_->state = Loop::State::Running;
    loop_->thread = std::this_thread::get_id();
    loop_->wake = [this] { wake_impl(); };
  }
  post([this, setup = std::move(setup)] {
    // A null setup counts as success.
    Status ready = setup ? setup() : Status{};
    if (!ready) {
      std::fprintf(stderr, "%s\n", ready.error().c_str());
      // A failed set-up delivers neither Ready nor any exit event, and exiting makes later exit or
      // restart tasks do nothing.
      loop_->exit_status = 1;
      loop_->exiting = true;
      quit_loop_impl();
      return;
    }
    if (on_event_) on_event_(RunEvent::Ready);
  });
  run_loop_impl();

  // The queue is swapped out under the lock, so the tasks and their promises are destroyed outside
  // it, and after this point nothing new is accepted.
  std::deque<std::function<void()>> abandoned;
  {
    std::lock_guard lock(loop_->mutex);
    loop_->state = Loop::State::Stopped;
    loop_->wake = nullptr;
    abandoned.swap(loop_->tasks);
  }
  abandoned.clear();  // waiting callers see a broken promise and get a text
  // If relaunch_impl returns, run() still returns exit_status, which is 0 after a restart.
  if (loop_->restart) relaunch_impl();
  return loop_->exit_status;
}

void Shell::run_exit_sequence(int status) {
  // Only the first sequence counts: exit(0) followed by exit(3) leaves the status at 0 and sends
  // the events once.
  if (loop_->exiting) return;
  loop_->exiting = true;
  loop_->exit_status = status;
  if (on_event_) {
    on_event_(RunEvent::ExitRequested);
    on_event_(RunEvent::Exit);
  }
  quit_loop_impl();
}

void Shell::exit(int status) {
  // Always queued, even from the loop thread; when the loop is not running, the request is dropped
  // silently.
  post([this, status] { run_exit_sequence(status); });
}

// The new process runs the executable at the path this one was started from:
// after an update that is the new copy, not the replaced file this came from.
void Shell::restart() {
  post([this] {
    loop_->restart = true;
    run_exit_sequence(0);
  });
}

void Shell::set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }

void Shell::dispatch_command(const std::string& name, const Json& args,
                             std::function<void(CommandResult)> reply) {
  // Empty means no handler, or a handler that did not know the name; both are answered as "not
  // found".
  std::optional<Result<PreparedCommand>> prepared;
  try {
    if (command_handler_) prepared = command_handler_(name, args);
  } catch (...) {
    // A throwing handler is answered like one that rejected the arguments.
    prepared = Result<PreparedCommand>(fail(current_exception_text()));
  }
  if (!prepared) return reply(fail("command " + name + " not found"));
  if (!*prepared) return reply(fail(prepared->error()));
  // The command is moved out and wrapped, so that an exception becomes a failed result instead of
  // escaping into the reply path.
  auto run = [command = std::move(prepared->value().run)]() -> CommandResult {
    try {
      return command();
    } catch (...) {
      return fail(current_exception_text());
    }
  };
  // Plain commands run and reply synchronously on the thread that called dispatch_command.
  if (prepared->value().kind == CommandKind::Plain) return reply(run());
  // Other kinds run on a detached thread, and their reply is posted to the loop; if the loop has
  // stopped by then, the post fails and reply is never called.
  os::spawn_detached([loop = loop_, run = std::move(run), reply = std::move(reply)] {
    auto result = std::make_shared<CommandResult>(run());
    loop->post([reply, result] { reply(*result); });
  });
}

Status Shell::set_activation_policy(ActivationPolicy policy) {
  return on_loop<Status>([&] { return set_activation_policy_impl(policy); });
}
// Paths are answered on the calling thread: the status refresh asks for them
// several times a tick, and they need nothing of the loop.
Result<std::filesystem::path> Shell::app_data_dir(const std::string& bundle_id) {
  try {
    return app_data_dir_impl(bundle_id);
  } catch (...) {
    return fail(current_exception_text());
  }
}
Result<std::filesystem::path> Shell::resource_dir() {
  try {
    return resource_dir_impl();
  } catch (...) {
    return fail(current_exception_text());
  }
}
Status Shell::own_app_name(const std::string& name, ActivateFn on_activate) {
  return on_loop<Status>([&] { return own_app_name_impl(name, std::move(on_activate)); });
}
Status Shell::activate_app_name(const std::string& name) {
  return on_loop<Status>([&] { return activate_app_name_impl(name); });
}
// Answered on the calling thread, so it works where no loop runs.
Status Shell::quit_app_name(const std::string& name) {
  try {
    return quit_app_name_impl(name);
  } catch (...) {
    return fail(current_exception_text());
  }
}
Status Shell::quit_app_name_impl(const std::string& name) { return net::quit_application(name); }
Status Shell::create_window(const WindowConfig& config) {
  return on_loop<Status>([&] { return create_window_impl(config); });
}
bool Shell::has_window(const std::string& label) {
  // The bool is wrapped in a Result so on_loop can report failure; value_or(false) then folds a
  // stopped loop or a throw into false.
  return on_loop<Result<bool>>([&]() -> Result<bool> { return has_window_impl(label); }).value_or(false);
}
Result<bool> Shell::is_visible(const std::string& label) {
  return on_loop<Result<bool>>([&] { return is_visible_impl(label); });
}
Status Shell::set_window_event_handler(const std::string& label,
                                       std::function<void(WindowEvent&)> handler) {
  return on_loop<Status>([&] { return set_window_event_handler_impl(label, std::move(handler)); });
}
Status Shell::set_title(const std::string& label, const std::string& title) {
  return on_loop<Status>([&] { return set_title_impl(label, title); });
}
Status Shell::set_size(const std::string& label, double width, double height) {
  return on_loop<Status>([&] { return set_size_impl(label, width, height); });
}
Status Shell::show(const std::string& label) {
  return on_loop<Status>([&] { return show_impl(label); });
}
Status Shell::hide(const std::string& label) {
  return on_loop<Status>([&] { return hide_impl(label); });
}
Status Shell::minimize(const std::string& label) {
  return on_loop<Status>([&] { return minimize_impl(label); });
}
Status Shell::unminimize(const std::string& label) {
  return on_loop<Status>([&] { return unminimize_impl(label); });
}
Status Shell::maximize(const std::string& label) {
  return on_loop<Status>([&] { return maximize_impl(label); });
}
Status Shell::unmaximize(const std::string& label) {
  return on_loop<Status>([&] { return unmaximize_impl(label); });
}
Result<bool> Shell::is_maximized(const std::string& label) {
  return on_loop<Result<bool>>([&] { return is_maximized_impl(label); });
}
Status Shell::set_focus(const std::string& label, const std::string& activation_token) {
  return on_loop<Status>([&] { return set_focus_impl(label, activation_token); });
}
Status Shell::start_dragging(const std::string& label) {
  return on_loop<Status>([&] { return start_dragging_impl(label); });
}
Status Shell::close(const std::string& label) {
  return on_loop<Status>([&] { return close_impl(label); });
}
Status Shell::eval_script(const std::string& label, const std::string& script) {
  return on_loop<Status>([&] { return eval_script_impl(label, script); });
}
Status Shell::disable_state_restoration(const std::string& label) {
  return on_loop<Status>([&] { return disable_state_restoration_impl(label); });
}
Status Shell::create_tray(const TrayConfig& config) {
  return on_loop<Status>([&] { return create_tray_impl(config); });
}
bool Shell::has_tray(const std::string& id) {
  return on_loop<Result<bool>>([&]() -> Result<bool> { return has_tray_impl(id); }).value_or(false);
}
bool Shell::has_menu_bar_host() {
  return on_loop<Result<bool>>([&]() -> Result<bool> { return has_menu_bar_host_impl(); }).value_or(false);
}
Status Shell::set_tray_icon(const std::string& id, const Image& icon) {
  return on_loop<Status>([&] { return set_tray_icon_impl(id, icon); });
}
Status Shell::set_tray_icon_as_template(const std::string& id, bool is_template) {
  return on_loop<Status>([&] { return set_tray_icon_as_template_impl(id, is_template); });
}
Status Shell::set_tray_tooltip(const std::string& id, const std::string& tooltip) {
  return on_loop<Status>([&] { return set_tray_tooltip_impl(id, tooltip); });
}
Status Shell::set_tray_menu(const std::string& id, const Menu& menu) {
  return on_loop<Status>([&] { return set_tray_menu_impl(id, menu); });
}

}  // namespace korvalent::platform
