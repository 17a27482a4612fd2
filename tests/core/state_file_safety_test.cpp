// The app's files are outside input: whatever lies at their names (a FIFO, a
// link to a device or to the user's own file, a huge file), reading them
// neither blocks, nor grows without bound, nor believes what a link points
// at, and writing never goes through a link. Folders and files are private.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>

#include "core/directories.h"
#include "core/instance_lock.h"
#include "gateway/gateway_process.h"
#include "gateway/state_files.h"
#include "platform/os/files.h"
#include "support/environment.h"

namespace korvalent::core {
namespace {

using testing::slurp;

enum class Planted { Fifo, LinkToDevZero, LinkToUserFile, HugeFile };

// What the user keeps elsewhere; a link at a state-file name points here.
constexpr const char* kUserText = "1";

class StateFileSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    shell.start(nullptr, nullptr);
    app = testing::make_app(shell);
    std::filesystem::create_directories(env.app_dir() / "gateway");
    std::ofstream(user_file()) << kUserText;
  }
  std::filesystem::path user_file() const { return env.home() / "notes.txt"; }

  // `valid` is content the app would accept; the huge file holds it followed
  // by padding that keeps it valid and takes it just past the read limit.
  void plant(const std::filesystem::path& path, Planted kind, const std::string& valid) {
    switch (kind) {
      case Planted::Fifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
      case Planted::LinkToDevZero:
        std::filesystem::create_symlink("/dev/zero", path);
        break;
      case Planted::LinkToUserFile:
        std::filesystem::create_symlink(user_file(), path);
        break;
      case Planted::HugeFile: {
        std::ofstream out(path);
        const bool json = valid.front() == '{';
        out << (json ? valid.substr(0, valid.size() - 1) + ",\"pad\":\"" : valid);
        out << std::string(os::kReadLimit, json ? 'x' : ' ');
        out << (json ? "\"}" : "");
        break;
      }
    }
  }

  testing::TestEnvironment env;
  testing::TestShell shell;
  AppHandle app;
};

// A sanitizer reserves terabytes of address space: no memory limit under one.
// GCC says so with macros, clang with __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVALENT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KORVALENT_SANITIZED 1
#endif
#endif

// Runs `check` in a child process that a hang or a runaway read cannot take
// down with it: it ends on an alarm or at its memory limit.
void in_bounded_child(const std::function<std::string()>& check) {
  ::alarm(30);
#ifndef KORVALENT_SANITIZED
  rlimit memory{1024UL * 1024 * 1024, 1024UL * 1024 * 1024};
  ::setrlimit(RLIMIT_AS, &memory);
#endif
  std::string failures = check();
  std::fputs(failures.c_str(), stderr);
  std::_Exit(failures.empty() ? 0 : 1);
}

TEST_F(StateFileSafety, WhateverLiesAtAStateFileNameIsReadAsAbsentAndNeverWrittenThrough) {
  struct Row {
    const char* name;
    bool in_gateway_dir;
    std::string valid;
    // Reads the file (and writes it, where the app does) and tells what went wrong.
    std::function<std::string(const AppHandle&, const std::filesystem::path&)> use;
  };
  auto expect = [](bool ok, const std::string& what) { return ok ? std::string() : what + "\n"; };
  const Row rows[] = {
      {"gateway.pid", false, "1",
       [&](const AppHandle& a, const std::filesystem::path&) {
         std::string failures = expect(!gateway::read_gateway_pid(a), "gateway.pid was believed");
         return failures + expect(gateway::write_gateway_pid(a, 4242).has_value(), "gateway.pid could not be replaced");
       }},
      {"pairing-context.json", false, R"({"apiBaseUrl":"https://api.test","workspaceId":"ws","workspaceLabel":"L"})",
       [&](const AppHandle& a, const std::filesystem::path&) {
         std::string failures = expect(!gateway::read_pairing_context(a), "pairing-context.json was believed");
         return failures + expect(gateway::write_pairing_context(a, {"https://api.test", "ws", "L"}).has_value(),
                                  "pairing-context.json could not be replaced");
       }},
      {"identity.json", true, R"({"gatewayId":"gw_1"})",
       [&](const AppHandle&, const std::filesystem::path& dir) {
         return expect(!gateway::read_gateway_identity(dir), "identity.json was believed");
       }},
      {"checkpoints.json", true, R"({"healthState":"online"})",
       [&](const AppHandle&, const std::filesystem::path& dir) {
         return expect(!gateway::read_gateway_checkpoints(dir).health_state, "checkpoints.json was believed");
       }},
      {"gateway.lock", true, "1",
       [&](const AppHandle& a, const std::filesystem::path&) {
         return expect(!gateway::find_running_gateway(a), "gateway.lock was believed");
       }},
      {"turned-off.marker", false, "2025-03-01T10:00:00Z",
       [&](const AppHandle& a, const std::filesystem::path&) {
         return expect(gateway::set_turned_off_by_owner(a, true).has_value(),
                       "turned-off.marker could not be replaced");
       }},
      {"desktop-shell.pid", false, "1",
       [&](const AppHandle& a, const std::filesystem::path&) {
         auto lock = acquire_desktop_shell_lock(a);
         std::string failures = expect(lock && std::holds_alternative<std::filesystem::path>(*lock),
                                       "desktop-shell.pid kept this copy from starting");
         if (lock && std::holds_alternative<std::filesystem::path>(*lock))
           release_desktop_shell_lock(std::get<std::filesystem::path>(*lock));
         return failures;
       }},
      {"start.meta.json", false, R"({"starter_pid": 1})",
       [&](const AppHandle& a, const std::filesystem::path&) {
         auto path = write_desktop_start_metadata(a);
         if (path) release_desktop_start_metadata(*path);
         return expect(path.has_value(), "start.meta.json could not be replaced");
       }},
  };
  const std::pair<Planted, const char*> kinds[] = {{Planted::Fifo, "a FIFO"},
                                                   {Planted::LinkToDevZero, "a link to /dev/zero"},
                                                   {Planted::LinkToUserFile, "a link to the user's file"},
                                                   {Planted::HugeFile, "a file past the read limit"}};
  for (const auto& row : rows) {
    for (const auto& planted : kinds) {
      const Planted kind = planted.first;
      SCOPED_TRACE(std::string(row.name) + " as " + planted.second);
      const auto dir = row.in_gateway_dir ? env.app_dir() / "gateway" : env.app_dir();
      const auto path = dir / row.name;
      // Planted in the child alone: the parent's files stay as they were.
      EXPECT_EXIT(in_bounded_child([&] {
                    plant(path, kind, row.valid);
                    std::string failures = row.use(app, env.app_dir() / "gateway");
                    if (slurp(user_file()) != kUserText) failures += "the user's file was written through a link\n";
                    std::error_code ignored;
                    std::filesystem::remove_all(env.home(), ignored);
                    return failures;
                  }),
                  ::testing::ExitedWithCode(0), "");
    }
  }
}

TEST_F(StateFileSafety, FoldersAre0700AndFiles0600EvenUnderAnOpenUmask) {
  std::filesystem::remove_all(env.home() / ".local");
  const mode_t saved = ::umask(0);
  auto gateway = gateway_state_dir(app);
  ASSERT_TRUE(gateway) << gateway.error();
  ASSERT_TRUE(gateway::write_gateway_pid(app, 4242));
  ASSERT_TRUE(gateway::write_pairing_context(app, {"https://api.test", "ws", "L"}));
  ASSERT_TRUE(gateway::set_turned_off_by_owner(app, true));
  auto lock = acquire_desktop_shell_lock(app);
  auto metadata = write_desktop_start_metadata(app);
  ::umask(saved);
  ASSERT_TRUE(lock && metadata);

  auto mode = [](const std::filesystem::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
  };
  for (const auto& dir : {env.app_dir(), *gateway}) EXPECT_EQ(mode(dir), 0700u) << dir;
  for (const char* name : {"gateway.pid", "pairing-context.json", "turned-off.marker", "desktop-shell.pid",
                           "start.meta.json"})
    EXPECT_EQ(mode(env.app_dir() / name), 0600u) << name;
  release_desktop_shell_lock(std::get<std::filesystem::path>(*lock));
}

}  // namespace
}  // namespace korvalent::core
