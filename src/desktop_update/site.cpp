/*
 * Decides where the running executable lives and whether it can replace itself there. find_bundle
 * walks up from the executable's folder to the innermost ".app" folder. resolve_site_of combines
 * that bundle with a translocation check, a build-folder check and a write probe beside the bundle
 * into one UpdateSite. code, action and detail then give the page a stable code, advice and a
 * sentence for that kind.
 */
#include "desktop_update/site.h"

#include "platform/os/files.h"
#include "platform/os/paths.h"
#include "platform/os/process.h"
#include "platform/text/utf8.h"

namespace korvalent::desktop_update {
namespace {

constexpr std::string_view kMoveIntoApplications =
    "Move Korvalent into your Applications folder and open it from there.";

bool is_bundle_name(const std::string& name) {
  // The bundle's name must be valid UTF-8 and end in ".app", so "Korvalent.app" counts and "app"
  // does not.
  return text::is_valid_utf8(name) && name.size() >= 4 && name.ends_with(".app");
}

// Writes and removes an empty probe file in dir; only the write decides.
bool folder_writable(const std::filesystem::path& dir) {
  // The process id in the name keeps two running copies from writing the same probe.
  auto probe = dir / (".korvalent-update-probe-" + std::to_string(os::current_pid()));
  if (!os::write_file(probe, "")) return false;
  (void)os::remove_file(probe);
  return true;
}

bool has_component(const std::filesystem::path& path, std::string_view wanted) {
  // Only a whole component matches, so "AppTranslocationX" does not count; components that are not
  // valid UTF-8 never match.
  for (const auto& part : path)
    if (text::is_valid_utf8(part.native()) && part.native() == wanted) return true;
  return false;
}

// A bundle under ".../target/.../release|debug/..." is rebuilt over by the next build.
bool is_build_output(const std::filesystem::path& bundle) {
  // Once "target" is seen the flag stays set, so "/proj/target/x/release/Korvalent.app" is build
  // output while "/proj/target/Korvalent.app" is not; components that are not valid UTF-8 are
  // skipped without clearing it.
  bool after_target = false;
  for (const auto& part : bundle) {
    const std::string& name = part.native();
    if (!text::is_valid_utf8(name)) continue;
    if (!after_target) {
      after_target = name == "target";
    } else if (name == "release" || name == "debug") {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string_view UpdateSite::code() const {
  switch (kind) {
    case Kind::Installable: return "installable";
    case Kind::BuildOutput: return "build_output";
    case Kind::Translocated: return "translocated";
    case Kind::ParentNotWritable: return "parent_not_writable";
    case Kind::NotAnInstalledApp: return "not_an_installed_app";
  }
  // Reached only for a value outside the enum, which reads as installable.
  return "installable";
}

std::optional<std::string> UpdateSite::action() const {
  switch (kind) {
    case Kind::Installable: return std::nullopt;
    case Kind::NotAnInstalledApp:
      return "Install Korvalent into your Applications folder and open it from there.";
    case Kind::BuildOutput:
    case Kind::Translocated:
    case Kind::ParentNotWritable: return std::string(kMoveIntoApplications);
  }
  return std::nullopt;
}

std::string UpdateSite::detail() const {
  switch (kind) {
    case Kind::Installable: return "Korvalent can update itself.";
    case Kind::BuildOutput:
      return "This copy is running from a build folder (" + os::display(bundle) +
             "), so an update would be overwritten by the next build.";
    case Kind::Translocated:
      return "macOS is running this copy from a temporary read-only location, so it cannot replace itself.";
    case Kind::ParentNotWritable: {
      // The folder named is the bundle's parent; a bundle without one is named itself.
      auto folder = bundle.has_relative_path() && bundle.has_parent_path() ? bundle.parent_path() : bundle;
      return "Korvalent cannot write to the folder it lives in (" + os::display(folder) + ").";
    }
    case Kind::NotAnInstalledApp:
      return "This copy is not an installed application, so there is nothing to replace.";
  }
  return {};
}

std::optional<std::filesystem::path> find_bundle(const std::filesystem::path& executable) {
  auto dir = executable.parent_path();
  for (;;) {
    // For "/Applications/Korvalent.app/Contents/MacOS/korvalent" this tests MacOS, then Contents,
    // then answers "/Applications/Korvalent.app".
    if (is_bundle_name(dir.filename().native())) return dir;
    auto up = dir.parent_path();
    // The walk stops at the root, whose parent is itself, or at the top of a relative path, whose
    // parent is empty.
    if (up.empty() || up == dir) return std::nullopt;
    dir = up;
  }
}

UpdateSite resolve_site_of(const std::filesystem::path& executable) {
  auto bundle = find_bundle(executable);
  bool writable = false;
  // Without a parent folder there is nothing to probe, and writable stays false.
  if (bundle && bundle->has_relative_path() && bundle->has_parent_path())
    writable = folder_writable(bundle->parent_path());

  // The order decides the kind: translocation wins even without a bundle, and a build folder that
  // is also read-only reports BuildOutput. Only BuildOutput and ParentNotWritable carry the
  // bundle.
  if (has_component(executable, "AppTranslocation")) return {UpdateSite::Kind::Translocated, {}};
  if (!bundle) return {UpdateSite::Kind::NotAnInstalledApp, {}};
  if (is_build_output(*bundle)) return {UpdateSite::Kind::BuildOutput, *bundle};
  if (!writable) return {UpdateSite::Kind::ParentNotWritable, *bundle};
  return {UpdateSite::Kind::Installable, {}};
}

UpdateSite resolve_site() {
  auto executable = os::executable_path();
  if (!executable) return {UpdateSite::Kind::Installable, {}};
  return resolve_site_of(*executable);
}

}  // namespace korvalent::desktop_update
