#pragma once
// Child processes: spawn with an environment and chosen streams, poll, wait,
// and the exit-status texts users see ("exit status: 1", "signal: 9 (SIGKILL)").
// Programs without a slash are found through PATH, so tests can put fake
// system commands first on it.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/fd.h"
#include "platform/result.h"

namespace korvalent::os {

enum class Stdio { Inherit, Capture, Discard };

struct Command {
  std::string program;
  std::vector<std::string> args;
  // Added to (or replacing in) the environment this process inherited.
  std::vector<std::pair<std::string, std::string>> env;
  Stdio in = Stdio::Inherit;
  Stdio out = Stdio::Inherit;
  Stdio err = Stdio::Inherit;
  // In a session (and process group) of its own: the starter's terminal and
  // its Ctrl-C never reach it.
  bool own_session = false;
};

struct ExitStatus {
  bool exited = true;  // false: ended by a signal
  int code = 0;        // exit code when exited, else the signal number
  bool core_dumped = false;

  bool success() const { return exited && code == 0; }
  // "exit status: <code>" or "signal: <n> (<NAME>)" plus " (core dumped)".
  std::string describe() const;
  static ExitStatus from_wait_status(int status);
};

struct Output {
  ExitStatus status;
  std::string out;
  std::string err;
};

// A started child. Dropping it closes this side's pipes; it never stops the
// process.
class Child {
 public:
  Child(pid_t pid, os::UniqueFd out, os::UniqueFd err)
      : pid_(pid), out_fd_(std::move(out)), err_fd_(std::move(err)) {}
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() = default;

  uint32_t id() const { return static_cast<uint32_t>(pid_); }
  // Without waiting: the status once the child has ended, nothing while it runs.
  [[nodiscard]] Result<std::optional<ExitStatus>> try_wait();
  [[nodiscard]] Result<ExitStatus> wait();
  // Waits at most `limit`: the status once the child has ended within it,
  // nothing while it still runs.
  [[nodiscard]] Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds limit);
  // Reads the captured streams to their end, then waits.
  [[nodiscard]] Result<Output> wait_with_output();
  // The same within `limit`: nothing while the child still runs after it.
  [[nodiscard]] Result<std::optional<Output>> wait_with_output_for(std::chrono::milliseconds limit);

 private:
  // Reads the captured streams into output until both end (true) or the
  // deadline passes (false).
  [[nodiscard]] Result<bool> read_streams(Output& output,
                                          std::optional<std::chrono::steady_clock::time_point> deadline);

  pid_t pid_ = -1;
  os::UniqueFd out_fd_;
  os::UniqueFd err_fd_;
  std::optional<ExitStatus> reaped_;
};

[[nodiscard]] Result<Child> spawn(const Command& command);

// Waits for the child on a detached thread, so that it leaves no zombie
// behind whenever it ends.
void reap_in_background(Child child);

// Whether an id read from outside names a process at all: it fits a positive
// pid_t. 0 and anything above 2^31-1 would reach kill(2) as a process group
// or as -1, every process of the user.
bool valid_pid(uint32_t pid);

// The process's arguments (its command line), or nothing when it is gone, a
// zombie, or not a valid id.
std::optional<std::vector<std::string>> command_line(uint32_t pid);

// The program file the process runs, or nothing when it is gone or not
// this user's to look at.
std::optional<std::filesystem::path> executable(uint32_t pid);

// The user the process runs as, or nothing when it is gone.
std::optional<uid_t> owner(uint32_t pid);

// This process's id, and the user it runs as.
uint32_t current_pid();
uid_t current_user();
// The login name of the user this process runs as; USER when the user
// database has none, else the user id in decimal.
std::string current_user_name();

// When the process started, in clock ticks since boot: comparable between
// processes, and nothing when it is gone.
std::optional<uint64_t> start_time(uint32_t pid);

// Spawns and waits, collecting whatever streams were captured.
[[nodiscard]] Result<Output> run(const Command& command);

// Runs the command in a session of its own and waits at most `limit` for it.
// Nothing after the limit: the command and whatever it started in its
// session are killed and reaped by then.
std::optional<Result<Output>> run_with_timeout(Command command, std::chrono::milliseconds limit);

// Starts the program at executable (this one's when empty) in place of this
// process, with this process's arguments and no signal blocked; returns only
// when that fails, having said so on standard error.
void exec_self(const std::filesystem::path& executable);

// For a child between fork and exec: it is killed when its parent ends.
void die_with_parent();

}  // namespace korvalent::os
