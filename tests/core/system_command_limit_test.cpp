// A system command that hangs costs its caller a bounded wait, and is ended
// and reaped by the time the caller goes on.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "core/instance_lock.h"
#include "core/machine_name.h"
#include "core/pid.h"
#include "core/utc_timestamp.h"
#include "support/environment.h"
#include "support/polling.h"

namespace korvalent::core {
namespace {

using testing::ScopedEnv;
using testing::slurp;
using testing::TestEnvironment;

// Whether the process is gone and reaped: a zombie still answers kill 0.
bool gone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

TEST(SystemCommandLimit, AHangingCommandIsEndedAndItsCallerFallsBack) {
  TestEnvironment env;
  testing::TestShell shell;
  shell.start(nullptr, nullptr);
  AppHandle app = testing::make_app(shell);
  ScopedEnv no_host("HOSTNAME", std::nullopt);
  env.fake_command("date", "echo 2026-12-16T05:21:37Z");

  struct Case {
    const char* command;
    std::function<std::string()> call;
    std::string expected;
  } cases[] = {
      {"ps",
       [&] {
         auto outcome = acquire_desktop_shell_lock(app);
         return std::string(outcome && std::holds_alternative<std::filesystem::path>(*outcome) ? "owns the lock"
                                                                                                : "does not");
       },
       "owns the lock"},
      {"hostname",
       [&] {
         auto path = write_desktop_start_metadata(app);
         if (!path) return path.error();
         return slurp(*path).find("@unknown-host\"") != std::string::npos ? std::string("unknown-host") : slurp(*path);
       },
       "unknown-host"},
      {"date", [] { return current_utc_timestamp(); }, "unknown"},
      {"kill", [] { return std::string(process_running(static_cast<uint32_t>(::getpid())) ? "running" : "not running"); },
       "not running"},
      {"hostnamectl", [] { return machine_display_name(); }, "This computer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto pids = env.home() / (std::string(c.command) + ".pids");
    const auto go = env.home() / (std::string(c.command) + ".go");
    // Hangs until the test lets it go, which it does only after the call.
    env.fake_command(c.command, "echo $$ >> '" + pids.string() + "'; while [ ! -e '" + go.string() +
                                    "' ]; do sleep 0.05; done; echo late");
    std::atomic<bool> done = false;
    std::string answer;
    std::thread caller([&] {
      answer = c.call();
      done = true;
    });
    const bool returned = testing::eventually([&] { return done.load(); }, std::chrono::seconds(30));
    // Every run of the command is over by the time its caller goes on.
    std::istringstream started(slurp(pids));
    int runs = 0;
    for (pid_t pid; started >> pid; ++runs) EXPECT_TRUE(!returned || gone(pid)) << pid;
    std::ofstream(go) << "go";
    caller.join();
    EXPECT_TRUE(returned);
    EXPECT_GT(runs, 0);
    EXPECT_EQ(answer, c.expected);
    env.fake_command(c.command, "exit 1");
  }
  release_desktop_shell_lock(env.app_dir() / "desktop-shell.pid");
}

}  // namespace
}  // namespace korvalent::core
