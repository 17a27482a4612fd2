#pragma once
// What this build is, as release servers and archives name it: the values of
// the endpoint placeholders, the platform keys of the manifest in order of
// preference, and where the executable sits inside the bundle.
#include <string>
#include <vector>

namespace korvalent::desktop_update {

struct ReleaseTarget {
  std::string target;       // {{target}}
  std::string arch;         // {{arch}}
  std::string bundle_type;  // {{bundle_type}}
  std::vector<std::string> platform_keys;
  std::string bundle_name;       // the one folder a release archive holds
  std::string executable_path;   // inside the bundle, for the main executable's name
};

ReleaseTarget release_target(const std::string& executable_name);

}  // namespace korvalent::desktop_update
