#pragma once
// Pictures read back as their straight RGBA pixels, row by row, to compare
// with what the app drew.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <optional>
#include <string>

#include "platform/shell.h"

namespace korvalent::gui_testing {

platform::Image image_of(const GdkPixbuf* pixbuf);

// An image file as the system's image loaders read it.
std::optional<platform::Image> read_image(const std::string& path);

}  // namespace korvalent::gui_testing
