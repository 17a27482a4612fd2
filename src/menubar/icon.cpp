/*
 * Maps an agent-computer status to one of four tray icon variants and draws that variant into a
 * 36×36 RGBA image. Each pixel is sampled at a 3×3 grid of points. A sample counts when it lies
 * between the inner and outer radius and, for Alert, outside the exclamation mark's stroke and
 * dot, which are left as holes. The number of counted samples (0 to 9), times the style's opacity,
 * sets the alpha, while the colour is fixed for each variant.
 */
#include "menubar/icon.h"

#include <cmath>

namespace korvalent::menubar {

TrayIconVariant tray_icon_variant(agent_computer_status::AgentComputerStatus status) {
  switch (status) {
    case agent_computer_status::AgentComputerStatus::Connecting: return TrayIconVariant::Ring;
    case agent_computer_status::AgentComputerStatus::Connected: return TrayIconVariant::Filled;
    case agent_computer_status::AgentComputerStatus::ConnectedNoDocker:
    case agent_computer_status::AgentComputerStatus::NotReporting:
    case agent_computer_status::AgentComputerStatus::Offline: return TrayIconVariant::Alert;
    case agent_computer_status::AgentComputerStatus::NotSetUp:
    case agent_computer_status::AgentComputerStatus::TurnedOff: return TrayIconVariant::FaintRing;
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return TrayIconVariant::FaintRing;
}

bool tray_icon_is_template(agent_computer_status::AgentComputerStatus status) {
  // ConnectedNoDocker, NotReporting and Offline are therefore the only statuses whose icon is not
  // a template.
  return tray_icon_variant(status) != TrayIconVariant::Alert;
}

namespace {

constexpr uint32_t kSize = 36;

struct Style {
  uint8_t red, green, blue;
  float opacity;
  float inner_radius_factor;  // 0 for a disc
  bool exclamation_mark;
};

Style style_of(TrayIconVariant variant) {
  switch (variant) {
    case TrayIconVariant::Filled: return {0, 0, 0, 1.0f, 0.0f, false};
    case TrayIconVariant::Ring: return {0, 0, 0, 1.0f, 0.52f, false};
    case TrayIconVariant::FaintRing: return {0, 0, 0, 0.42f, 0.62f, false};
    case TrayIconVariant::Alert: return {224, 140, 26, 1.0f, 0.0f, true};
  }
  return {0, 0, 0, 1.0f, 0.0f, false};
}

}  // namespace

// Every quantity is one single-precision operation on single-precision
// operands, so the pixels come out the same on every machine; a wider type
// anywhere would move samples that sit on an edge.
platform::Image menu_bar_icon(TrayIconVariant variant) {
  const Style style = style_of(variant);
  const float size = static_cast<float>(kSize);
  const float centre = size * 0.5f;
  const float outer = size * 0.34f;
  // Discs get an inner radius of 0, so the d < inner test never rejects a sample. With outer =
  // 12.24, Ring's inner radius is about 6.36 and FaintRing's about 7.59.
  const float inner = style.inner_radius_factor == 0.0f ? 0.0f : outer * style.inner_radius_factor;
  const float mark_half_width = size * 0.055f;
  // In pixels: the mark's half width is 1.98, the stroke spans y 12.06 to 20.7 and the dot y 22.5
  // to 25.02, all inside the disc's vertical extent of 5.76 to 30.24.
  const float stroke_top = size * 0.335f, stroke_bottom = size * 0.575f;
  const float dot_top = size * 0.625f, dot_bottom = size * 0.695f;
  // These place the samples at the centres of a 3×3 subgrid of each pixel.
  const float offsets[3] = {1.0f / 6.0f, 0.5f, 5.0f / 6.0f};

  platform::Image image{kSize, kSize, {}};
  image.rgba.reserve(kSize * kSize * 4);
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      int inside = 0;
      for (float b : offsets) {
        for (float a : offsets) {
          const float sx = static_cast<float>(x) + a;
          const float sy = static_cast<float>(y) + b;
          const float dx = sx - centre;
          const float dy = sy - centre;
          const float d = std::sqrt(dy * dy + dx * dx);
          if (d < inner || d > outer) continue;
          // The mark is measured from the top edge, not from the centre.
          const bool in_mark = style.exclamation_mark && std::fabs(dx) <= mark_half_width &&
                               ((sy >= stroke_top && sy <= stroke_bottom) || (sy >= dot_top && sy <= dot_bottom));
          if (!in_mark) ++inside;
        }
      }
      // A FaintRing pixel with all 9 samples inside gives 9/9 × 0.42 × 255 = 107.1, which rounds
      // to 107. A Filled pixel with 5 samples gives 141.67, which rounds to 142.
      const float alpha = static_cast<float>(inside) / 9.0f * style.opacity * 255.0f;
      const long rounded = std::lround(alpha);  // halves away from zero
      // Pixels are appended row by row, with x changing fastest, in R, G, B, A order, filling the
      // 36 × 36 × 4 bytes reserved above.
      image.rgba.insert(image.rgba.end(), {style.red, style.green, style.blue,
                                           static_cast<uint8_t>(rounded > 255 ? 255 : rounded)});
    }
  }
  return image;
}

}  // namespace korvalent::menubar
