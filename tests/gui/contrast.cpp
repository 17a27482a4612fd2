/*
 * Turns "#rrggbb" text into channel values and rates colours by WCAG relative luminance; contrast
 * runs both colours through luminance and returns their ratio, which does not depend on argument
 * order.
 */
#include "contrast.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace korvalent::gui_testing {

// Offsets 1, 3 and 5 skip the "#" and take two hex digits each, so "#ff8000" gives 255, 128 and 0.
Rgb rgb(const char* hex) {
  auto channel = [&](int at) { return static_cast<int>(std::strtol(std::string(hex + at, 2).c_str(), nullptr, 16)); };
  return {channel(1), channel(3), channel(5)};
}

double luminance(const Rgb& colour) {
  auto channel = [](int v) {
    double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(colour.r) + 0.7152 * channel(colour.g) + 0.0722 * channel(colour.b);
}

double contrast(const Rgb& a, const Rgb& b) {
  double la = luminance(a), lb = luminance(b);
  // Each luminance is offset by 0.05 so black still divides safely: white on black gives (1 +
  // 0.05) / (0 + 0.05) = 21, and a colour against itself gives 1.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace korvalent::gui_testing
