/*
 * Reads /proc to answer who started whom. A helper cuts each stat file down to the fields after
 * the command name, and parent_of and has_ended read those fields. The walks and waits build on
 * them, and each answer is a snapshot, so a process that vanishes mid-walk reads as ended or
 * parentless.
 */
#include "support/process_tree.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/environment.h"
#include "support/polling.h"

namespace korvalent::testing {

namespace {

// The fields of /proc/<pid>/stat after the command name, which may itself
// hold ") ": state, then the parent's id.
std::optional<std::string> stat_after_name(uint32_t pid) {
  std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  // rfind is used because the name in parentheses may hold ") " itself: "42 (a) b) S 17 …" gives
  // "S 17 …". Text without ") " gives nothing.
  auto end_of_name = stat.rfind(") ");
  if (end_of_name == std::string::npos) return std::nullopt;
  return stat.substr(end_of_name + 2);
}

}  // namespace

std::optional<uint32_t> parent_of(uint32_t pid) {
  auto fields = stat_after_name(pid);
  // At least a state letter, a space and a digit are needed. substr(2) skips the first two and
  // stoul stops at the next space, so "S 17 42" gives 17.
  if (!fields || fields->size() < 3) return std::nullopt;
  try {
    return static_cast<uint32_t>(std::stoul(fields->substr(2)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool descends_from(uint32_t pid, uint32_t ancestor) {
  // A chain of parents ends at 1 or 0; the bound only guards against a
  // listing that changes under the walk.
  for (int step = 0; step < 256 && pid > 1; ++step) {
    if (pid == ancestor) return true;
    auto parent = parent_of(pid);
    if (!parent) return false;
    pid = *parent;
  }
  return pid == ancestor;
}

std::vector<uint32_t> descendants_of(uint32_t pid) {
  std::vector<std::pair<uint32_t, uint32_t>> parents;  // (child, parent)
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const auto child = static_cast<uint32_t>(std::stoul(name));
    if (auto parent = parent_of(child); parent && !has_ended(child)) parents.emplace_back(child, *parent);
  }
  std::vector<uint32_t> found{pid};
  // This is breadth-first over one snapshot of pairs, using an index rather than iterators because
  // push_back grows found while it is read. Ended processes were left out, so nothing reached only
  // through them is found.
  for (size_t at = 0; at < found.size(); ++at)
    for (const auto& [child, parent] : parents)
      if (parent == found[at]) found.push_back(child);
  found.erase(found.begin());
  return found;
}

bool has_ended(uint32_t pid) {
  auto fields = stat_after_name(pid);
  // Z is a zombie and X a dead task; an unreadable stat also counts as ended.
  return !fields || fields->starts_with("Z") || fields->starts_with("X");
}

bool all_end(const std::vector<uint32_t>& pids, std::chrono::milliseconds limit) {
  return eventually([&] { return std::all_of(pids.begin(), pids.end(), has_ended); }, limit);
}

}  // namespace korvalent::testing
