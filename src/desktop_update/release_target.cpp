/*
 * Builds the ReleaseTarget for the compiling platform from preprocessor checks; on Linux x86_64
 * the platform keys are "linux-x86_64-app" then "linux-x86_64", and on macOS the executable sits
 * under Contents/MacOS inside the bundle.
 */
#include "desktop_update/release_target.h"

namespace korvalent::desktop_update {

ReleaseTarget release_target(const std::string& executable_name) {
#if defined(__aarch64__)
  const std::string arch = "aarch64";
#elif defined(__x86_64__)
  const std::string arch = "x86_64";
#else
#error "no release target for this architecture"
#endif
#if defined(__APPLE__)
  const std::string target = "darwin";
  const std::string executable = "Contents/MacOS/" + executable_name;
#else
  const std::string target = "linux";
  const std::string executable = executable_name;
#endif
  return {target,   arch, "app", {target + "-" + arch + "-app", target + "-" + arch}, "Korvalent.app",
          executable};
}

}  // namespace korvalent::desktop_update
