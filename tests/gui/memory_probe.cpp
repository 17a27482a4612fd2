// Runs the GTK shell with the app's own page and opens, shows and hides its
// window when told on standard input ("show", "hide", "quit"), answering
// "ready", "shown" and "hidden" once each state is reached. scripts/measure-memory
// reads the process tree's memory in between.
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "platform/gtk/gtk_shell.h"
#include "shell/build_context.h"

using namespace korvalent;

namespace {

void say(const std::string& line) {
  std::cout << line << std::endl;
}

}  // namespace

int main() {
  auto build = make_build_context();
  if (!build) {
    std::cerr << build.error() << "\n";
    return 1;
  }
  auto shell = platform::make_gtk_shell(build->assets);
  if (!shell) {
    std::cerr << shell.error() << "\n";
    return 1;
  }
  platform::Shell& s = **shell;

  // The page polls its first command as soon as it runs: that is "loaded".
  std::mutex mutex;
  std::condition_variable called;
  bool page_called = false;
  s.set_command_handler([&](const std::string&, const Json&) -> std::optional<Result<platform::PreparedCommand>> {
    {
      std::lock_guard lock(mutex);
      page_called = true;
    }
    called.notify_all();
    return std::nullopt;
  });

  std::thread driver;
  int status = s.run({}, [&](platform::RunEvent event) {
    if (event != platform::RunEvent::Ready) return;
    driver = std::thread([&] {
      say("pid " + std::to_string(getpid()));
      say("ready");
      for (std::string line; std::getline(std::cin, line);) {
        if (line == "show") {
          Status shown = s.has_window("main") ? s.show("main") : [&] {
            platform::WindowConfig config;
            config.label = "main";
            config.page = "index.html";
            config.title = build->product_name;
            config.width = 460;
            config.height = 420;
            return s.create_window(config);
          }();
          if (!shown) {
            std::cerr << shown.error() << "\n";
            break;
          }
          std::unique_lock lock(mutex);
          called.wait(lock, [&] { return page_called; });
          say("shown");
        } else if (line == "hide") {
          (void)s.hide("main");
          say("hidden");
        } else if (line == "quit") {
          break;
        }
      }
      s.exit(0);
    });
  });
  if (driver.joinable()) driver.join();
  return status;
}
