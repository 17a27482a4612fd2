// Whole-process measures of the update path on one release archive, driven by
// scripts/measure-update:
//   update_measure verify ARCHIVE SIGNATURE_BASE64_FILE PUBLIC_KEY_SETTING_FILE
//   update_measure unpack ARCHIVE DEST
//   update_measure update ENDPOINT PUBLIC_KEY_SETTING_FILE BUNDLE
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/archive.h"
#include "platform/files.h"
#include "update/minisign.h"
#include "update/release_service.h"

using namespace korvalent;

namespace {

// The file's bytes mapped into memory, as a downloaded archive already is;
// left mapped until the process ends.
std::span<const uint8_t> mapped(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  size_t size = std::filesystem::file_size(path);
  void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (at == MAP_FAILED) return {};
  return {static_cast<const uint8_t*>(at), size};
}

int report(const Status& status) {
  if (status) return 0;
  std::fprintf(stderr, "%s\n", status.error().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "verify" && argc == 5) {
    auto key = desktop_update::decode_public_key(files::read_file(argv[4]).value_or(""));
    if (!key) return report(fail(key.error()));
    return report(desktop_update::verify_signature(mapped(argv[2]), files::read_file(argv[3]).value_or(""), *key));
  }
  if (mode == "unpack" && argc == 4) return report(archive::extract_tar_gz(mapped(argv[2]), argv[3]));
  if (mode == "update" && argc == 5) {
    auto service = desktop_update::make_release_service(
        {{argv[2]}, files::read_file(argv[3]).value_or(""), "0.0.1", false, std::filesystem::path(argv[4]),
         "korvalent-desktop"});
    if (!service) return report(fail(service.error()));
    auto offered = (*service)->check();
    if (!offered || !*offered) return report(fail(offered ? "no update offered" : offered.error()));
    auto archive = (*service)->download(**offered);
    if (!archive) return report(fail(archive.error()));
    return report((*service)->install(**offered, *archive));
  }
  std::fprintf(stderr, "usage: update_measure verify|unpack|update …\n");
  return 2;
}
