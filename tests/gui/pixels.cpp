/*
 * Turns gdk-pixbuf images into platform::Image values with packed RGBA bytes, either from a pixbuf
 * the caller keeps or from a file that read_image loads and releases.
 */
#include "pixels.h"

namespace korvalent::gui_testing {

platform::Image image_of(const GdkPixbuf* pixbuf) {
  platform::Image image;
  image.width = static_cast<uint32_t>(gdk_pixbuf_get_width(pixbuf));
  image.height = static_cast<uint32_t>(gdk_pixbuf_get_height(pixbuf));
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      // Rows start at multiples of the rowstride, which can be wider than width × channels because
      // of padding.
      const guchar* p = pixels + y * stride + x * channels;
      // Pixbufs without alpha get 255, so each pixel is four bytes; a 3 × 2 RGB pixbuf gives 24.
      image.rgba.insert(image.rgba.end(), {p[0], p[1], p[2], static_cast<guchar>(alpha ? p[3] : 255)});
    }
  }
  return image;
}

std::optional<platform::Image> read_image(const std::string& path) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  if (!pixbuf) return std::nullopt;
  platform::Image image = image_of(pixbuf);
  g_object_unref(pixbuf);
  return image;
}

}  // namespace korvalent::gui_testing
