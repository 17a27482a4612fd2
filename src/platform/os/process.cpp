/*
 * Starts programs with posix_spawnp and follows them until they end, and reads facts about any
 * process from /proc. spawn builds the child's environment, argument list and standard streams
 * through SpawnSetup and wire_stream. It hands back a Child holding the pid, the parent's ends of
 * the capture pipes and, once reaped, the exit status. Child's waits go through waitpid and cache
 * the status, because a process can be reaped only once; the output waits drain both pipes with
 * read_streams first and reap afterwards. run combines these steps, and run_with_timeout does the
 * same in a separate session so that a single signal ends the whole group.
 */
#include "platform/os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/os/environment.h"
#include "platform/os/files.h"
#include "platform/os/system_call.h"
#include "platform/os/thread.h"

// POSIX requires programs to declare environ themselves; merged_environment copies from it.
extern char** environ;

namespace korvalent::os {
namespace {

// Keeps each inherited entry whose name command.env does not set, then appends command.env's
// pairs, so an override appears once, at the end. With PATH=/usr/bin inherited and {PATH,
// /opt/bin} given, only PATH=/opt/bin remains. An entry without '=' is compared as a whole.
std::vector<std::string> merged_environment(const Command& command) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : command.env) replaced = replaced || key == name;
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [key, value] : command.env) env.push_back(key + "=" + value);
  return env;
}

// Owns the spawn attributes and file actions for one spawn call.
struct SpawnSetup {
  // Initialized in the constructor and destroyed in the destructor; the struct must outlive the
  // posix_spawnp call that reads both.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  // The child's ends of capture pipes; the parent closes its copies once the
  // child holds them (pipe2's CLOEXEC closes the originals inside the child).
  std::vector<os::UniqueFd> child_ends;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // Whatever the spawning thread blocks or ignores (toolkits do both), a
    // child starts with the default mask and dispositions; a gateway that
    // inherited a blocked TERM could never be stopped politely.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // SIGPIPE and SIGCHLD are reset to their defaults as well. These attributes take effect only
    // together with the POSIX_SPAWN_SETSIGMASK and POSIX_SPAWN_SETSIGDEF flags that spawn sets.
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// For Capture on standard input, the child reads the pipe and the parent keeps the write end; for
// output and error, the child writes and the parent reads. dup2 in the child yields a descriptor
// without close-on-exec, so of this pipe only the target number stays open after exec. Discard
// opens /dev/null in the matching direction, and Inherit adds nothing.
Status wire_stream(SpawnSetup& setup, Stdio mode, int target, os::UniqueFd& parent_end) {
  switch (mode) {
    case Stdio::Inherit:
      return {};
    case Stdio::Discard:
      posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null",
                                       target == 0 ? O_RDONLY : O_WRONLY, 0);
      return {};
    case Stdio::Capture: {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errno_text(errno));
      os::UniqueFd child_end(target == 0 ? fds[0] : fds[1]);
      parent_end.reset(target == 0 ? fds[1] : fds[0]);
      posix_spawn_file_actions_adddup2(&setup.actions, child_end.get(), target);
      // The child's end stays in setup until after posix_spawnp: closing it earlier would free the
      // number the dup2 action refers to.
      setup.child_ends.push_back(std::move(child_end));
      return {};
    }
  }
  return {};
}

}  // namespace

std::string ExitStatus::describe() const {
  // Example: exit code 3 reads "exit status: 3", and signal 9 reads "signal: 9 (SIGKILL)", with
  // "(core dumped)" appended when a core was written. sigabbrev_np answers null for an unknown
  // number, which leaves the bare number.
  if (exited) return "exit status: " + std::to_string(code);
  const char* abbrev = ::sigabbrev_np(code);
  std::string text = "signal: " + std::to_string(code);
  if (abbrev) text += std::string(" (SIG") + abbrev + ")";
  if (core_dumped) text += " (core dumped)";
  return text;
}

ExitStatus ExitStatus::from_wait_status(int status) {
  // Any status not ended by a signal is read as an exit with WEXITSTATUS; stopped children are not
  // reported, because no wait here asks for them.
  if (WIFSIGNALED(status))
    return {.exited = false, .code = WTERMSIG(status), .core_dumped = static_cast<bool>(WCOREDUMP(status))};
  return {.code = WEXITSTATUS(status)};
}

// The move constructor goes through assignment, which leaves the source with pid -1, no pipes and
// no cached status.
Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    pid_ = std::exchange(other.pid_, -1);
    out_fd_ = std::move(other.out_fd_);
    err_fd_ = std::move(other.err_fd_);
    reaped_ = std::exchange(other.reaped_, std::nullopt);
  }
  return *this;
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  // The cached status answers every later call: after the first reap the pid is gone, and waiting
  // on it again would fail.
  if (reaped_) return reaped_;
  int status = 0;
  pid_t r = retry_eintr([&] { return ::waitpid(pid_, &status, WNOHANG); });
  if (r < 0) return fail(errno_text(errno));
  // waitpid with WNOHANG answers 0 while the child is still running, which becomes an empty
  // optional, not an error.
  if (r == 0) return std::optional<ExitStatus>{};
  reaped_ = ExitStatus::from_wait_status(status);
  return reaped_;
}

Result<ExitStatus> Child::wait() {
  if (reaped_) return *reaped_;
  int status = 0;
  pid_t r = retry_eintr([&] { return ::waitpid(pid_, &status, 0); });
  if (r < 0) return fail(errno_text(errno));
  reaped_ = ExitStatus::from_wait_status(status);
  return *reaped_;
}

Result<std::optional<ExitStatus>> Child::wait_for(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    auto status = try_wait();
    // Returns on an error, on an exit, or at the deadline with an empty optional; a zero limit
    // makes a single check.
    if (!status || *status || std::chrono::steady_clock::now() >= until) return status;
    // Quick children answer within the first few polls; slow ones cost a
    // poll every 50 ms at most.
    std::this_thread::sleep_for(std::min(pause, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    until - std::chrono::steady_clock::now())));
    // The pause doubles from 1 ms up to a cap of 50 ms (1, 2, 4, 8, 16, 32, 50, 50...), and each
    // sleep is cut to the time left before the deadline.
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

// Reads both capture pipes until each reaches end of file, rebuilding the poll set every round
// from the descriptors still open. Answers true when none is left, with streams that were never
// captured counting as closed already, and false when the deadline passes first; without a
// deadline it waits as long as the pipes stay open.
Result<bool> Child::read_streams(Output& output, std::optional<std::chrono::steady_clock::time_point> deadline) {
  struct Stream {
    os::UniqueFd* fd;
    std::string* sink;
  } streams[] = {{&out_fd_, &output.out}, {&err_fd_, &output.err}};
  for (;;) {
    pollfd fds[2];
    Stream* owners[2];
    nfds_t n = 0;
    for (auto& s : streams) {
      if (s.fd->valid()) {
        fds[n] = {s.fd->get(), POLLIN, 0};
        owners[n++] = &s;
      }
    }
    if (n == 0) return true;
    int wait_ms = -1;
    if (deadline) {
      // ceil rounds a deadline 0.3 ms away up to 1 ms, so poll waits instead of spinning with a
      // zero timeout; the value is clamped to INT_MAX to fit poll's int argument.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      wait_ms = static_cast<int>(std::min<int64_t>(left.count(), INT_MAX));
    }
    if (retry_eintr([&] { return ::poll(fds, n, wait_ms); }) < 0) return fail(errno_text(errno));
    for (nfds_t i = 0; i < n; ++i) {
      // POLLHUP and POLLERR are read as well. The read then answers 0 or -1, and either way the
      // descriptor is closed and dropped from the next round, so a read error ends that stream
      // just as end of file does.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t got = retry_eintr([&] { return ::read(fds[i].fd, buf, sizeof buf); });
      if (got > 0)
        owners[i]->sink->append(buf, static_cast<size_t>(got));
      else
        owners[i]->fd->reset();
    }
  }
}

// Draining the pipes before waitpid matters: a child that fills a pipe blocks until someone reads
// it, so waiting for its exit first would never return.
Result<Output> Child::wait_with_output() {
  Output output;
  if (auto read = read_streams(output, std::nullopt); !read) return fail(read.error());
  auto status = wait();
  if (!status) return fail(status.error());
  output.status = *status;
  return output;
}

Result<std::optional<Output>> Child::wait_with_output_for(std::chrono::milliseconds limit) {
  // One deadline covers both reading and reaping, and the wait gets whatever time the reads left,
  // never less than zero. An empty optional means either step ran out of time, and any output read
  // so far is dropped.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Output output;
  auto read = read_streams(output, deadline);
  if (!read) return fail(read.error());
  if (!*read) return std::optional<Output>();
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  auto status = wait_for(std::max(left, std::chrono::milliseconds(0)));
  if (!status) return fail(status.error());
  if (!*status) return std::optional<Output>();
  output.status = **status;
  return std::optional<Output>(std::move(output));
}

Result<Child> spawn(const Command& command) {
  SpawnSetup setup;
  // These two flags make the mask and defaults from SpawnSetup apply; POSIX_SPAWN_SETSID gives the
  // child a new session and process group.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (command.own_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&setup.attr, flags);
  os::UniqueFd in_fd, out_fd, err_fd;
  // Nothing writes to a child's input; a captured input is no input at all.
  Stdio in_mode = command.in == Stdio::Capture ? Stdio::Discard : command.in;
  // Each stream is wired in turn; a failure returns before anything is spawned, and the pipes made
  // so far close as their owners go out of scope.
  for (auto [mode, target, end] : {std::tuple{in_mode, 0, &in_fd},
                                   std::tuple{command.out, 1, &out_fd},
                                   std::tuple{command.err, 2, &err_fd}}) {
    if (auto wired = wire_stream(setup, mode, target, *end); !wired) return fail(wired.error());
  }

  // env and args own the strings, while envp and argv only point into them, so neither vector may
  // change until posix_spawnp has returned. args starts with program as argv[0].
  std::vector<std::string> env = merged_environment(command);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args{command.program};
  args.insert(args.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, command.program.c_str(), &setup.actions, &setup.attr, argv.data(),
                          envp.data());
  // posix_spawnp answers an error number instead of setting errno. The child's ends held in setup
  // close when setup goes at return, so the parent's read ends see end of file once the child, and
  // anything it starts, close theirs.
  if (rc != 0) return fail(errno_text(rc));
  return Child(pid, std::move(out_fd), std::move(err_fd));
}

void reap_in_background(Child child) {
  // A detached thread waits, so the exited child is reaped instead of lingering as a zombie; the
  // shared_ptr keeps the Child alive as long as that thread needs it.
  os::spawn_detached([child = std::make_shared<Child>(std::move(child))] { (void)child->wait(); });
}

Result<Output> run(const Command& command) {
  auto child = spawn(command);
  if (!child) return fail(child.error());
  return child->wait_with_output();
}

// pid_t is a signed int, so a number above INT_MAX cannot name a process, and 0 names none.
bool valid_pid(uint32_t pid) { return pid > 0 && pid <= static_cast<uint32_t>(INT_MAX); }

std::optional<std::vector<std::string>> command_line(uint32_t pid) {
  if (!valid_pid(pid)) return std::nullopt;
  auto raw = os::read_file("/proc/" + std::to_string(pid) + "/cmdline");
  // A zombie's command line is empty: it no longer runs anything.
  if (!raw || raw->empty()) return std::nullopt;
  std::vector<std::string> args;
  size_t start = 0;
  // Splits on NUL bytes. The kernel ends the list with a NUL, so "a\0b\0" gives {a, b} with no
  // empty last item, while an empty argument inside, as in "a\0\0b", is kept. Text with no
  // trailing NUL still yields its last piece, and a command line longer than kReadLimit fails the
  // read and answers nothing.
  for (size_t i = 0; i <= raw->size(); ++i) {
    if (i == raw->size() || (*raw)[i] == '\0') {
      if (i > start || i < raw->size()) args.push_back(raw->substr(start, i - start));
      start = i + 1;
    }
  }
  return args;
}

std::optional<std::filesystem::path> executable(uint32_t pid) {
  if (!valid_pid(pid)) return std::nullopt;
  std::error_code ec;
  // Any error, such as a process that has already gone, answers nothing.
  auto program = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return std::nullopt;
  return program;
}

std::optional<uid_t> owner(uint32_t pid) {
  if (!valid_pid(pid)) return std::nullopt;
  struct stat info {};
  // The uid that owns the /proc/<pid> folder is taken as the process's owner.
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0) return std::nullopt;
  return info.st_uid;
}

uint32_t current_pid() { return static_cast<uint32_t>(::getpid()); }

uid_t current_user() { return ::geteuid(); }

std::string current_user_name() {
  passwd entry{};
  passwd* found = nullptr;
  // If the entry is missing or does not fit the 16 KiB buffer, the USER variable is used, and
  // failing that the numeric uid.
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
    return found->pw_name;
  if (auto user = env("USER"); user && !user->empty()) return *user;
  return std::to_string(::geteuid());
}

std::optional<uint64_t> start_time(uint32_t pid) {
  if (!valid_pid(pid)) return std::nullopt;
  auto stat = os::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  // The name in parentheses may hold spaces; the fields count from after it.
  size_t after_name = stat->rfind(')');
  if (after_name == std::string::npos) return std::nullopt;
  // Example: for "1234 (my app) S 1 ...", the stream starts at " S", which is field 3, and the
  // loop ends with field 22 held in field.
  std::istringstream fields(stat->substr(after_name + 1));
  std::string field;
  // state is field 3 and starttime field 22.
  for (int index = 3; index <= 22; ++index) {
    if (!(fields >> field)) return std::nullopt;
  }
  // stoull throws on a field that is not a number; that case, like a line that is too short,
  // answers nothing.
  try {
    return std::stoull(field);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The outer optional is empty only when the limit passed; spawn and read errors come back as a
// failed Result inside it.
std::optional<Result<Output>> run_with_timeout(Command command, std::chrono::milliseconds limit) {
  // Its own session is its own process group: one signal ends it and its
  // helpers, which could otherwise hold its output open.
  command.own_session = true;
  auto child = spawn(command);
  if (!child) return Result<Output>(fail(child.error()));
  auto output = child->wait_with_output_for(limit);
  // On a timeout or a read error, the negated id sends SIGKILL to the child's whole process group,
  // and the wait that follows reaps the child so no zombie is left.
  if (output && *output) return Result<Output>(std::move(**output));
  ::kill(-static_cast<pid_t>(child->id()), SIGKILL);
  (void)child->wait();
  if (!output) return Result<Output>(fail(output.error()));
  return std::nullopt;
}

void exec_self(const std::filesystem::path& executable) {
  // Restarts with the current argument list read back from /proc, or a fixed name when that fails;
  // execv keeps the current environment.
  std::vector<std::string> args = command_line(current_pid()).value_or(std::vector<std::string>{});
  if (args.empty()) args.emplace_back("korvalent-desktop");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A signal mask survives exec; the new copy sets up its own.
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  ::execv(executable.empty() ? "/proc/self/exe" : executable.c_str(), argv.data());
  // execv returns only when it fails; the error is printed and control goes back to the caller, so
  // this copy keeps running.
  std::perror("Korvalent could not restart");
}

// The kernel sends SIGKILL to this process when the thread that started it exits.
void die_with_parent() { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }

}  // namespace korvalent::os
