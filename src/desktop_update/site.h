#pragma once
// Where the running copy lives, and whether it can replace itself there.
// Assessed afresh before every update check and attempt; nothing is cached.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvalent::desktop_update {

struct UpdateSite {
  enum class Kind { Installable, BuildOutput, Translocated, ParentNotWritable, NotAnInstalledApp };

  Kind kind = Kind::Installable;
  // The bundle, carried by BuildOutput and ParentNotWritable only.
  std::filesystem::path bundle;

  // Stable code for the page ("installable", "build_output", …).
  std::string_view code() const;
  // What the user can do about it; none when the copy can update itself.
  std::optional<std::string> action() const;
  // One sentence explaining the situation.
  std::string detail() const;
};

// The innermost folder around the executable whose name ends in ".app", if any.
std::optional<std::filesystem::path> find_bundle(const std::filesystem::path& executable);

// Assesses the site of the given executable, with a real write probe beside its bundle.
UpdateSite resolve_site_of(const std::filesystem::path& executable);

// Assesses the site of the running executable; one that cannot be found counts
// as installable.
UpdateSite resolve_site();

}  // namespace korvalent::desktop_update
