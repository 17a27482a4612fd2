// A start-at-login entry as the user left it, read and brought up to date
// for a bundle that moved.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/desktop_entries.h"
#include "check.h"

using namespace korvalent;

namespace {

// A bundle whose folder name needs escaping in Exec=, with the entry it ships.
const std::filesystem::path& bundle() {
  static const std::filesystem::path made = [] {
    char pattern[] = "/tmp/fuzz-desktop-entries-XXXXXX";
    const auto folder = std::filesystem::path(::mkdtemp(pattern)) / "Apps \"100%\"" / "Korvalent.app";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "korvalent.desktop") << "[Desktop Entry]\nType=Application\nName=Korvalent\n"
                                                   "Exec=korvalent-desktop\nIcon=korvalent\n";
    return folder;
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string entry(reinterpret_cast<const char*>(data), size);
  auto updated = app::autostart_entry_from(entry, bundle());
  if (!updated) return 0;
  // What the app writes is already up to date: the next start changes nothing.
  auto again = app::autostart_entry_from(*updated, bundle());
  FUZZ_CHECK(again && *again == *updated);
  return 0;
}
