#pragma once
// Real pieces for status tests: a Unix-domain listener that plays the
// container engine, a live stand-in gateway process and the gateway's files.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/build_settings.h"
#include "gateway/gateway_process.h"
#include "platform/os/files.h"
#include "platform/os/process.h"
#include "platform/os/system_call.h"

namespace korvalent::testing {

// Listens on a Unix-domain socket and answers every connection as told.
class UnixListener {
 public:
  enum class Mode {
    Reply,           // read the request, write the reply, close
    CloseSilently,   // read the request, close without a byte
    Stall,           // read the request, answer nothing until stopped
  };

  UnixListener(std::filesystem::path path, Mode mode, std::string reply = {})
      : path_(std::move(path)), mode_(mode), reply_(std::move(reply)) {
    std::filesystem::create_directories(path_.parent_path());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd_, 8) != 0)
      throw std::runtime_error("cannot listen on " + path_.string());
    thread_ = std::thread([this] { serve(); });
  }
  ~UnixListener() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  UnixListener(const UnixListener&) = delete;
  UnixListener& operator=(const UnixListener&) = delete;

  int connections() const { return connections_; }
  std::string last_request() const {
    std::lock_guard lock(mutex_);
    return last_request_;
  }

 private:
  void serve() {
    for (;;) {
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      ++connections_;
      std::string request = read_request(client);
      {
        std::lock_guard lock(mutex_);
        last_request_ = request;
      }
      if (mode_ == Mode::Reply) (void)::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      while (mode_ == Mode::Stall && !stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ::close(client);
    }
  }
  static std::string read_request(int client) {
    timeval limit{2, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    std::string request;
    char buffer[256];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t got = os::retry_eintr([&] { return ::recv(client, buffer, sizeof(buffer), 0); });
      if (got <= 0) break;
      request.append(buffer, static_cast<size_t>(got));
    }
    return request;
  }

  std::filesystem::path path_;
  Mode mode_;
  std::string reply_;
  int fd_ = -1;
  std::atomic<int> connections_{0};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::string last_request_;
  std::thread thread_;
};

// A socket file that nobody listens on: connecting to it is refused.
inline void make_dead_socket(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    throw std::runtime_error("cannot bind " + path.string());
  ::close(fd);
}

// Waits until the process has started `script` (a spawned child shows its
// parent's command line until it has run its program).
inline bool runs_script(uint32_t pid, const std::filesystem::path& script) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    auto args = os::command_line(pid);
    if (args && std::find(args->begin(), args->end(), script.string()) != args->end()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A process that stays alive until the object goes, standing in for the
// gateway that gateway.pid names: its command line runs the development
// gateway's entry script, as a real gateway's does.
class LiveProcess {
 public:
  LiveProcess()
      : child_(*os::spawn(
            {"perl",
             {"-e", "sleep 300",
              gateway::development_gateway_entry_script(core::build_settings::kRepositoryRoot).string()}})) {
    if (!runs_script(pid(), gateway::development_gateway_entry_script(core::build_settings::kRepositoryRoot)))
      throw std::runtime_error("the stand-in gateway did not start");
  }
  ~LiveProcess() { end(); }
  uint32_t pid() const { return child_.id(); }
  void end() {
    if (ended_) return;
    ended_ = true;
    ::kill(static_cast<pid_t>(child_.id()), SIGKILL);
    (void)child_.wait();
  }

 private:
  os::Child child_;
  bool ended_ = false;
};

// UTC time as the gateway writes "updatedAt".
inline std::string utc_stamp(std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// The gateway's files under one app state directory.
struct GatewayFiles {
  std::filesystem::path app_dir;

  std::filesystem::path gateway_dir() const { return app_dir / "gateway"; }
  void mark_paired() const {
    std::filesystem::create_directories(gateway_dir());
    (void)os::write_file(gateway_dir() / "identity.json", R"({"gatewayId":"gw-test"})");
  }
  void write_pid(uint32_t pid) const {
    std::filesystem::create_directories(app_dir);
    (void)os::write_file(app_dir / "gateway.pid", std::to_string(pid));
  }
  void turn_off() const {
    std::filesystem::create_directories(app_dir);
    (void)os::write_file(app_dir / "turned-off.marker", "2025-03-01T10:00:00Z");
  }
  void write_checkpoints(const std::string& json) const {
    std::filesystem::create_directories(gateway_dir());
    (void)os::write_file(gateway_dir() / "checkpoints.json", json);
  }
  // The gateway reporting "online" just now.
  void report_online() const {
    write_checkpoints(R"({"healthState":"online","updatedAt":")" + utc_stamp(std::chrono::system_clock::now()) +
                      R"("})");
  }
  void write_pairing_context(const std::string& json) const {
    std::filesystem::create_directories(app_dir);
    (void)os::write_file(app_dir / "pairing-context.json", json);
  }
};

}  // namespace korvalent::testing
