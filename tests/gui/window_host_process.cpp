#include "window_host_process.h"

#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>

#include "platform/gtk/window_host.h"
#include "support/environment.h"

namespace korvalent::gui_testing {

std::optional<uint32_t> window_host_of(uint32_t pid) {
  const std::filesystem::path proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(proc / "task", ec)) {
    std::istringstream children(testing::slurp(task.path() / "children"));
    uint32_t child = 0;
    while (children >> child) {
      // A process that has ended has no executable left to name.
      auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", ec);
      if (!ec && exe.filename() == platform::gtk::kWindowHostProgram) return child;
    }
  }
  return std::nullopt;
}

}  // namespace korvalent::gui_testing
