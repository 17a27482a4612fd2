#pragma once
// Colours as a reader's eye weighs them: WCAG's relative luminance and the
// contrast ratio between two colours (3:1 is what graphics need to be made
// out, 1:1 is none).
#include <cstdint>

namespace korvalent::gui_testing {

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// "#rrggbb".
Rgb rgb(const char* hex);

double luminance(const Rgb& colour);
double contrast(const Rgb& a, const Rgb& b);

}  // namespace korvalent::gui_testing
