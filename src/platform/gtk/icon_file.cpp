/*
 * Writes a menu-bar icon's RGBA pixels as a PNG into a per-user folder, under a new file name each
 * time. icon_folder creates the folder and then checks with lstat that it is a real directory
 * owned by this user with no group or other access, before any file goes into it. The file name
 * joins a cleaned form of the tray id, the process id and a counter, so no two writes in one
 * process share a name.
 */
#include "platform/gtk/icon_file.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/gtk/gobject_ptr.h"

namespace korvalent::platform::gtk {

namespace {

std::filesystem::path folder_path() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative value is ignored, so the folder never depends on the current directory.
  if (runtime && std::filesystem::path(runtime).is_absolute())
    return std::filesystem::path(runtime) / "korvalent-desktop";
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path base = tmp && std::filesystem::path(tmp).is_absolute() ? tmp : "/tmp";
  // The uid in the name keeps users of a shared temporary folder apart, for example
  // /tmp/korvalent-desktop-1000 for uid 1000.
  return base / ("korvalent-desktop-" + std::to_string(getuid()));
}

// Letters, digits, "-" and "_" of the id, so that no id can name another folder.
std::string file_stem(const std::string& tray_id) {
  std::string stem;
  for (char c : tray_id) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    stem += plain ? c : '_';
  }
  // Example: "my.tray/1" becomes "my_tray_1", and an empty id becomes "tray".
  return stem.empty() ? "tray" : stem;
}

}  // namespace

Result<std::filesystem::path> icon_folder() {
  auto folder = folder_path();
  // EEXIST is accepted because a folder that already exists, whoever made it, is checked below.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("Failed to create the icon folder " + files::display(folder) + ": " + std::strerror(errno));
  struct stat info{};
  // lstat rather than stat, so a symlink to a folder fails the S_ISDIR check instead of being
  // followed.
  if (::lstat(folder.c_str(), &info) != 0)
    return fail("Failed to read the icon folder " + files::display(folder) + ": " + std::strerror(errno));
  // A shared temporary folder may hold a look-alike planted by someone else.
  if (!S_ISDIR(info.st_mode) || info.st_uid != getuid() || (info.st_mode & 077) != 0)
    return fail("The icon folder " + files::display(folder) + " is not a private folder of this user.");
  return folder;
}

Result<std::filesystem::path> write_icon_file(const std::string& tray_id, const Image& image) {
  const uint64_t bytes = uint64_t{image.width} * image.height * 4;
  // The width is capped at INT_MAX / 4 so that the row stride, width * 4, fits the int GdkPixbuf
  // takes. Example: a 2 × 3 image needs exactly 24 bytes.
  if (image.width == 0 || image.height == 0 || image.width > INT_MAX / 4 || image.height > INT_MAX ||
      bytes != image.rgba.size())
    return fail("The menu-bar icon of " + std::to_string(image.width) + " × " + std::to_string(image.height) +
                " pixels cannot be drawn from " + std::to_string(image.rgba.size()) + " bytes.");
  auto folder = icon_folder();
  if (!folder) return fail(folder.error());
  // Process-wide and atomic, so writes from different threads still get distinct numbers.
  static std::atomic<uint64_t> serial{0};
  auto path = *folder / (file_stem(tray_id) + "-" + std::to_string(getpid()) + "-" +
                         std::to_string(++serial) + ".png");
  // The pixbuf wraps the caller's bytes without copying them, so it must not outlive image; it is
  // released before this function returns.
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(
      image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
      static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr, nullptr));
  GError* error = nullptr;
  if (!gdk_pixbuf_save(pixbuf.get(), path.c_str(), "png", &error, nullptr)) {
    GErrorPtr owned(error);
    return fail("Failed to write the menu-bar icon " + files::display(path) + ": " + error->message);
  }
  return path;
}

}  // namespace korvalent::platform::gtk
