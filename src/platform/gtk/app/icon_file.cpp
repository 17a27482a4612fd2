#include "platform/gtk/app/icon_file.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/glib/gobject_ptr.h"
#include "platform/os/environment.h"
#include "platform/os/files.h"
#include "platform/os/process.h"
#include "platform/os/system_call.h"

namespace korvalent::platform::gtk {

namespace {

std::filesystem::path folder_path() {
  if (auto runtime = os::env_path("XDG_RUNTIME_DIR")) return *runtime / "korvalent-desktop";
  return os::env_path("TMPDIR").value_or("/tmp") / ("korvalent-desktop-" + std::to_string(os::current_user()));
}

// Letters, digits, "-" and "_" of the id, so that no id can name another folder.
std::string file_stem(const std::string& tray_id) {
  std::string stem;
  for (char c : tray_id) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    stem += plain ? c : '_';
  }
  return stem.empty() ? "tray" : stem;
}

}  // namespace

Result<std::filesystem::path> icon_folder() {
  auto folder = folder_path();
  auto made = os::make_own_private_folder(folder);
  if (made) return folder;
  switch (made.error().fault) {
    case os::PrivateFolderFault::Create:
      return fail("Failed to create the icon folder " + os::display(folder) + ": " + made.error().text);
    case os::PrivateFolderFault::Read:
      return fail("Failed to read the icon folder " + os::display(folder) + ": " + made.error().text);
    case os::PrivateFolderFault::NotPrivate: break;
  }
  return fail("The icon folder " + os::display(folder) + " is not a private folder of this user.");
}

namespace {

Status check_size(const Image& image) {
  const uint64_t bytes = uint64_t{image.width} * image.height * 4;
  if (image.width == 0 || image.height == 0 || image.width > INT_MAX / 4 || image.height > INT_MAX ||
      bytes != image.rgba.size())
    return fail("The menu-bar icon of " + std::to_string(image.width) + " × " + std::to_string(image.height) +
                " pixels cannot be drawn from " + std::to_string(image.rgba.size()) + " bytes.");
  return {};
}

// A name in the icon folder not used before in this process.
Result<std::filesystem::path> fresh_path(const std::string& tray_id, const std::string& suffix) {
  auto folder = icon_folder();
  if (!folder) return fail(folder.error());
  static std::atomic<uint64_t> serial{0};
  return *folder / (file_stem(tray_id) + "-" + std::to_string(getpid()) + "-" + std::to_string(++serial) + suffix);
}

// The grey a host that recolours nothing draws the shapes in: against
// Breeze's light panel (#eff0f1) and its dark one (#31363b) alike it keeps a
// contrast of about 3.3:1, above the 3:1 that graphics need to be made out.
constexpr const char* kUnrecolouredGrey = "#848484";

// One path per opacity, made of the rows' runs of pixels: shapes of one path
// are filled together, so no seams show between rows when a panel scales it.
//
// Both ways panels recolour an icon find it: GTK's symbolic loader forces
// every path's fill with a stylesheet of its own, and KDE's icon loader
// rewrites the stylesheet named "current-color-scheme", whose
// .ColorScheme-Text colour the shapes take through currentColor. Either way
// only the fill's colour changes; its opacity stays the drawing's.
std::string symbolic_svg(const Image& image) {
  std::map<uint8_t, std::string> runs;
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width;) {
      const uint8_t alpha = image.rgba[(uint64_t{y} * image.width + x) * 4 + 3];
      uint32_t end = x + 1;
      while (end < image.width && image.rgba[(uint64_t{y} * image.width + end) * 4 + 3] == alpha) ++end;
      if (alpha != 0)
        runs[alpha] += "M" + std::to_string(x) + " " + std::to_string(y) + "h" + std::to_string(end - x) + "v1h-" +
                       std::to_string(end - x) + "z";
      x = end;
    }
  }
  const std::string w = std::to_string(image.width), h = std::to_string(image.height);
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h +
                    "\" viewBox=\"0 0 " + w + " " + h + "\">\n" +
                    "<style id=\"current-color-scheme\" type=\"text/css\">.ColorScheme-Text { color:" +
                    kUnrecolouredGrey + "; }</style>\n";
  for (const auto& [alpha, path] : runs) {
    char opacity[16];
    std::snprintf(opacity, sizeof opacity, "%.4f", alpha / 255.0);
    svg += "<path class=\"ColorScheme-Text\" fill=\"currentColor\" fill-opacity=\"" + std::string(opacity) +
           "\" d=\"" + path + "\"/>\n";
  }
  return svg + "</svg>\n";
}

}  // namespace

Result<std::filesystem::path> write_icon_file(const std::string& tray_id, const Image& image) {
  if (auto sized = check_size(image); !sized) return fail(sized.error());
  auto path = fresh_path(tray_id, ".png");
  if (!path) return fail(path.error());
  glib::GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(
      image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
      static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr, nullptr));
  GError* error = nullptr;
  if (!gdk_pixbuf_save(pixbuf.get(), path->c_str(), "png", &error, nullptr)) {
    glib::GErrorPtr owned(error);
    return fail("Failed to write the menu-bar icon " + os::display(*path) + ": " + error->message);
  }
  return path;
}

Result<std::filesystem::path> write_symbolic_icon_file(const std::string& tray_id, const Image& image) {
  if (auto sized = check_size(image); !sized) return fail(sized.error());
  auto path = fresh_path(tray_id, "-symbolic.svg");
  if (!path) return fail(path.error());
  if (auto written = os::write_file(*path, symbolic_svg(image)); !written)
    return fail("Failed to write the menu-bar icon " + os::display(*path) + ": " + written.error());
  return path;
}

}  // namespace korvalent::platform::gtk
