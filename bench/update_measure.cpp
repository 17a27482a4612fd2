// Whole-process measures of the update path on one release archive, driven by
// scripts/measure-update:
//   update_measure download URL SIGNATURE_BASE64_FILE PUBLIC_KEY_SETTING_FILE BUNDLE
//   update_measure unpack ARCHIVE DEST
//   update_measure update ENDPOINT PUBLIC_KEY_SETTING_FILE BUNDLE
#include <cstdio>
#include <filesystem>
#include <string>

#include "desktop_update/release_service.h"
#include "platform/os/archive.h"
#include "platform/os/files.h"

using namespace korvalent;

namespace {

// Maps a status to an exit code: 0 when it holds, otherwise its error goes to stderr and the code
// is 1.
int report(const Status& status) {
  if (status) return 0;
  std::fprintf(stderr, "%s\n", status.error().c_str());
  return 1;
}

// Builds a service with one endpoint and a current version fixed at 0.0.1; a key file that cannot
// be read becomes an empty public key.
Result<std::unique_ptr<desktop_update::UpdateService>> service(const std::string& endpoint, const char* key_file,
                                                               const char* bundle) {
  return desktop_update::make_release_service({.endpoints = {endpoint},
                                               .public_key = os::read_file(key_file).value_or(""),
                                               .current_version = "0.0.1",
                                               .bundle = std::filesystem::path(bundle),
                                               .executable_name = "korvalent-desktop"});
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  // The URL serves as both the service's endpoint and the download URL, and the offer is fixed at
  // version 1.0.0; a signature file that cannot be read becomes an empty signature.
  if (mode == "download" && argc == 6) {
    // Download and verify only; the staged archive goes when it is dropped.
    auto made = service(argv[2], argv[4], argv[5]);
    if (!made) return report(fail(made.error()));
    auto signature = os::read_file(argv[3]).value_or("");
    auto staged = (*made)->download({.version = "1.0.0", .download_url = argv[2], .signature = signature});
    return report(staged ? Status{} : fail(staged.error()));
  }
  // Only the extraction runs here; no release service is built.
  if (mode == "unpack" && argc == 4) return report(os::extract_tar_gz(argv[2], argv[3]));
  if (mode == "update" && argc == 5) {
    auto made = service(argv[2], argv[3], argv[4]);
    if (!made) return report(fail(made.error()));
    auto offered = (*made)->check();
    if (!offered) return report(fail(offered.error().text));
    // A check that succeeds can still offer nothing, and that counts as a failure here.
    if (!*offered) return report(fail("no update offered"));
    auto staged = (*made)->download(**offered);
    if (!staged) return report(fail(staged.error()));
    return report((*made)->install(**offered, *staged));
  }
  // Any unknown mode or wrong argument count ends here, and its 2 is kept apart from the 1 of a
  // failed run.
  std::fprintf(stderr, "usage: update_measure download|unpack|update …\n");
  return 2;
}
