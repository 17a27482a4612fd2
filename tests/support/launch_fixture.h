#pragma once
// Test pieces for the gateway: an app whose packaged gateway runtime is a
// small shell script (each test decides how the "gateway" and its install
// step behave), processes started outside this run, polling with a deadline,
// error texts and standard error read while workers still write to it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "core/directories.h"
#include "gateway/sidecar_state.h"
#include "platform/os/files.h"
#include "platform/os/process.h"
#include "platform/text/utf8.h"
#include "support/environment.h"
#include "support/polling.h"
#include "support/status_fixture.h"

namespace korvalent::testing {

// The error text, or a marker that cannot equal one when there was none.
template <class T>
std::string error_of(const Result<T>& result) {
  return result ? "<succeeded>" : result.error();
}

// A process this test did not start itself: a shell starts it in the
// background and reaps it, as launchd does for a gateway of an earlier run.
class OutsideProcess {
 public:
  OutsideProcess(const std::string& command, const std::filesystem::path& scratch,
                 std::vector<std::pair<std::string, std::string>> env = {}) {
    auto pid_file = scratch / ("outside-" + std::to_string(++count()) + ".pid");
    os::Command shell{"sh", {"-c", command + " & echo $! > '" + pid_file.string() + "'; wait"}};
    shell.env = std::move(env);
    auto started = os::spawn(shell);
    if (!started) throw std::runtime_error(started.error());
    shell_.emplace(std::move(*started));
    if (!eventually([&] { return !text::is_blank(slurp(pid_file)); }))
      throw std::runtime_error("the outside process did not start");
    pid_ = static_cast<uint32_t>(std::stoul(slurp(pid_file)));
  }
  ~OutsideProcess() {
    ::kill(static_cast<pid_t>(pid_), SIGKILL);
    (void)shell_->wait();
  }
  OutsideProcess(const OutsideProcess&) = delete;
  OutsideProcess& operator=(const OutsideProcess&) = delete;
  uint32_t pid() const { return pid_; }

 private:
  static int& count() {
    static int n = 0;
    return n;
  }
  std::optional<os::Child> shell_;
  uint32_t pid_ = 0;
};

// Standard error goes to a file while the object lives, readable meanwhile
// (worker threads write their diagnostics after the test's call returned).
class StderrToFile {
 public:
  explicit StderrToFile(std::filesystem::path path) : path_(std::move(path)) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    int fd = ::open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrToFile() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
  }
  StderrToFile(const StderrToFile&) = delete;
  StderrToFile& operator=(const StderrToFile&) = delete;
  std::string text() const { return slurp(path_); }

 private:
  std::filesystem::path path_;
  int saved_ = -1;
};

class FakeGatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell.start(nullptr, nullptr);
    app = make_app(shell);
    shell.set_resource_dir(resources());
    std::filesystem::create_directories(app_dir() / "gateway");
    std::filesystem::create_directories(resources() / "node-runtime" / "bin");
    std::filesystem::create_directories(resources() / "gateway" / "dist");
    ASSERT_TRUE(os::write_file(entry_script(), "// not read by the fake runtime\n"));
    fake_gateway();
    holders = app.use_count();
  }
  void TearDown() override {
    // Workers (a resume, a reconnect) call into the shell until they finish.
    EXPECT_TRUE(workers_finished(app, holders)) << "a worker thread is still running";
    end_own_gateway();
  }

  std::filesystem::path resources() const { return env.home() / "Resources"; }
  std::filesystem::path runtime() const { return resources() / "node-runtime" / "bin" / "node"; }
  std::filesystem::path entry_script() const { return resources() / "gateway" / "dist" / "index.js"; }
  std::filesystem::path app_dir() const { return env.app_dir(); }
  std::filesystem::path starts_log() const { return env.home() / "starts.log"; }

  // Serves until stopped, its command line still running the entry script
  // ("$@"), as a real gateway's does.
  static constexpr const char* kServe = "exec perl -e 'sleep 60' \"$@\"";

  // The packaged runtime: in serve mode it logs one line and runs `serve`; in
  // install mode it runs `install`.
  void fake_gateway(const std::string& serve = kServe, const std::string& install = "exit 0") {
    std::string script = "#!/bin/sh\nif [ \"$KORVALENT_GATEWAY_INSTALL_SUPERVISOR\" = 1 ]; then\n" + install +
                         "\nexit $?\nfi\n"
                         "echo \"pid=$$ args=$* api=$KORVALENT_GATEWAY_API_URL dir=$KORVALENT_GATEWAY_STATE_DIR "
                         "managed=$KORVALENT_GATEWAY_DESKTOP_MANAGED token=${KORVALENT_GATEWAY_PAIRING_TOKEN-unset} "
                         "name=${KORVALENT_GATEWAY_DISPLAY_NAME-unset}\" >> '" +
                         starts_log().string() + "'\n" + serve + "\n";
    ASSERT_TRUE(os::write_file(runtime(), script));
    ::chmod(runtime().c_str(), 0755);
  }

  // Lines logged by gateways started so far.
  std::vector<std::string> starts() const {
    std::vector<std::string> lines;
    std::string all = slurp(starts_log());
    for (size_t at = 0; at < all.size();) {
      size_t end = all.find('\n', at);
      lines.push_back(all.substr(at, end - at));
      at = end == std::string::npos ? all.size() : end + 1;
    }
    return lines;
  }

  // A gateway of an earlier run (or the login item's): the packaged runtime
  // started outside this run.
  std::unique_ptr<OutsideProcess> outside_gateway() {
    auto gateway = std::make_unique<OutsideProcess>(
        "exec '" + runtime().string() + "' '" + entry_script().string() + "'", env.home());
    // Up once it has logged its start and gone on into the program it serves
    // with (every serve execs one): while that exec runs, its command line
    // reads empty, and it would not pass for a gateway.
    const std::string logged = "pid=" + std::to_string(gateway->pid()) + " ";
    if (!eventually([&] {
          if (slurp(starts_log()).find(logged) == std::string::npos) return false;
          auto args = os::command_line(gateway->pid());
          return args && !args->empty() && args->front() != "/bin/sh";
        }))
      throw std::runtime_error("the outside gateway did not start");
    return gateway;
  }

  // Ends this run's child, if any, without the stop operation's waits.
  void end_own_gateway() {
    if (!sidecar) return;
    sidecar->sidecars.with([](gateway::Sidecars& sidecars) {
      if (!sidecars.gateway_child) return;
      ::kill(static_cast<pid_t>(sidecars.gateway_child->id()), SIGKILL);
      (void)sidecars.gateway_child->wait();
      sidecars.gateway_child.reset();
    });
  }

  std::optional<uint32_t> own_child_pid() {
    auto pid = sidecar->sidecars.with([](gateway::Sidecars& sidecars) -> std::optional<uint32_t> {
      if (!sidecars.gateway_child) return std::nullopt;
      return sidecars.gateway_child->id();
    });
    return pid ? *pid : std::nullopt;
  }

  TestEnvironment env;
  TestShell shell;
  core::AppHandle app;
  long holders = 0;
  std::shared_ptr<gateway::SidecarState> sidecar = std::make_shared<gateway::SidecarState>();
};

}  // namespace korvalent::testing
