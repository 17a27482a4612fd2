/*
 * Reads /proc to answer what the window host tests need to know about processes. Children come
 * from every thread's children file, and descendants come from walking those lists level by level.
 * A process's program comes from its exe link and its open descriptors from its fd links. An
 * unreadable /proc directory or link gives an empty answer rather than an error, so a process that
 * ends mid-test reads as having no program or no descriptors.
 */
#include "window_host_process.h"

#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>

#include "platform/gtk/app/host_process.h"
#include "support/environment.h"

namespace korvalent::gui_testing {

namespace {

std::filesystem::path proc(uint32_t pid) { return "/proc/" + std::to_string(pid); }

}  // namespace

std::vector<uint32_t> children_of(uint32_t pid) {
  std::vector<uint32_t> found;
  std::error_code ec;
  // Each thread keeps its own children file, so a child started from any thread of pid is found
  // only by reading all of them.
  for (const auto& task : std::filesystem::directory_iterator(proc(pid) / "task", ec)) {
    std::istringstream children(testing::slurp(task.path() / "children"));
    uint32_t child = 0;
    while (children >> child) found.push_back(child);
  }
  return found;
}

std::vector<uint32_t> descendants_of(uint32_t pid) {
  std::vector<uint32_t> found = children_of(pid);
  // found grows while it is walked, so indexing by i reaches the grandchildren appended along the
  // way.
  for (size_t i = 0; i < found.size(); ++i)
    for (uint32_t child : children_of(found[i])) found.push_back(child);
  return found;
}

std::string program_of(uint32_t pid) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink(proc(pid) / "exe", ec);
  return ec ? "" : exe.filename().string();
}

std::optional<uint32_t> window_host_of(uint32_t pid) {
  // A process that has ended has no executable left to name.
  for (uint32_t child : children_of(pid))
    if (program_of(child) == platform::gtk::kWindowHostProgram) return child;
  return std::nullopt;
}

std::optional<std::map<int, std::string>> descriptors_of(uint32_t pid) {
  std::map<int, std::string> found;
  std::error_code ec;
  std::filesystem::directory_iterator entries(proc(pid) / "fd", ec);
  if (ec) return std::nullopt;
  for (const auto& entry : entries) {
    auto target = std::filesystem::read_symlink(entry.path(), ec);
    // A descriptor closed between the listing and the look.
    if (ec) continue;
    found.emplace(std::stoi(entry.path().filename().string()), target.string());
  }
  return found;
}

}  // namespace korvalent::gui_testing
