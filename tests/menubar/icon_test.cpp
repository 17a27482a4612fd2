/*
 * Checks the 36×36 RGBA images that menu_bar_icon draws for each TrayIconVariant, and which
 * variant and template flag each status gets. Whole images are compared by one 64-bit FNV-1a
 * digest of their bytes, and colour channels are checked pixel by pixel. The alpha channel is
 * checked along single rows and columns, built by helpers that read one alpha byte by coordinate
 * and compare it with an expected line built from inclusive spans.
 */
#include "menubar/icon.h"

#include <gtest/gtest.h>

namespace korvalent::menubar {
namespace {

using V = TrayIconVariant;

// FNV-1a folds each byte in turn (xor, then multiply, wrapping at 64 bits), so all 5184 bytes of
// an image are compared through one number per variant.
uint64_t fnv1a64(const std::vector<uint8_t>& bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001b3ull;
  return hash;
}

// Byte offset of pixel (x, y)'s alpha in a 36-pixel-wide RGBA buffer. For example, (18, 18) gives
// (18 × 36 + 18) × 4 + 3 = 2667; the width is fixed, so this only fits images of that size.
uint8_t alpha(const platform::Image& image, int x, int y) { return image.rgba[(y * 36 + x) * 4 + 3]; }

// Expected alpha along a line: every index not listed is 0.
std::vector<uint8_t> line(std::initializer_list<std::pair<std::pair<int, int>, uint8_t>> spans) {
  // Spans are inclusive at both ends, so {{6, 29}, 255} sets 24 entries; a later span overwrites
  // an earlier one where they overlap.
  std::vector<uint8_t> values(36, 0);
  for (const auto& [span, value] : spans)
    for (int i = span.first; i <= span.second; ++i) values[i] = value;
  return values;
}

std::vector<uint8_t> row(const platform::Image& image, int y) {
  std::vector<uint8_t> values;
  for (int x = 0; x < 36; ++x) values.push_back(alpha(image, x, y));
  return values;
}

std::vector<uint8_t> column(const platform::Image& image, int x) {
  std::vector<uint8_t> values;
  for (int y = 0; y < 36; ++y) values.push_back(alpha(image, x, y));
  return values;
}

TEST(MenuBarIcon, WholeImagesMatchAnIndependentDrawing) {
  // Digests printed by tests/menubar/icon_reference.py, a second drawing made
  // straight from the written description.
  const std::pair<V, uint64_t> expected[] = {
      {V::Filled, 0x3a6cf445a96b8925ull},
      {V::Ring, 0xfb746f99e3055685ull},
      {V::FaintRing, 0x25f40e3a582f1365ull},
      {V::Alert, 0xf0ee59c0a23ec4a5ull},
  };
  for (const auto& [variant, digest] : expected) {
    auto image = menu_bar_icon(variant);
    EXPECT_EQ(image.width, 36u);
    EXPECT_EQ(image.height, 36u);
    // 36 × 36 pixels × 4 bytes = 5184. It is asserted, not expected, so the digest and later
    // indexing never run over a short buffer.
    ASSERT_EQ(image.rgba.size(), 5184u);
    EXPECT_EQ(fnv1a64(image.rgba), digest) << "variant " << static_cast<int>(variant);
  }
}

TEST(MenuBarIcon, ColourBytesAreTheVariantsInEveryPixel) {
  const std::pair<V, std::array<uint8_t, 3>> colours[] = {
      {V::Filled, {0, 0, 0}}, {V::Ring, {0, 0, 0}}, {V::FaintRing, {0, 0, 0}}, {V::Alert, {224, 140, 26}}};
  for (const auto& [variant, rgb] : colours) {
    auto image = menu_bar_icon(variant);
    // Steps over whole pixels, comparing only the R, G and B bytes; the fourth byte (alpha) may
    // vary freely.
    for (size_t i = 0; i < image.rgba.size(); i += 4)
      ASSERT_TRUE(image.rgba[i] == rgb[0] && image.rgba[i + 1] == rgb[1] && image.rgba[i + 2] == rgb[2])
          << "variant " << static_cast<int>(variant) << " pixel " << i / 4;
  }
}

TEST(MenuBarIcon, SamplePixels) {
  auto filled = menu_bar_icon(V::Filled);
  // 85 and 170 are one and two thirds of 255, the partial coverage of an edge pixel. The filled
  // disc's middle row is solid from 6 to 29, with one partial pixel at each end.
  EXPECT_EQ(row(filled, 18), line({{{5, 5}, 85}, {{6, 29}, 255}, {{30, 30}, 85}}));

  auto ring = menu_bar_icon(V::Ring);
  // The ring's centre pixel has no coverage at all: it lies in the hole inside the stroke.
  EXPECT_EQ(alpha(ring, 18, 18), 0);
  EXPECT_EQ(row(ring, 18),
            line({{{5, 5}, 85}, {{6, 10}, 255}, {{11, 11}, 170}, {{24, 24}, 170}, {{25, 29}, 255}, {{30, 30}, 85}}));

  // 0.42 × 255 = 107.1: a fully covered pixel is 107, not 255.
  auto faint = menu_bar_icon(V::FaintRing);
  // The edges scale the same way: 0.42 × 85 = 35.7, which rounds to 36.
  EXPECT_EQ(row(faint, 18), line({{{5, 5}, 36}, {{6, 9}, 107}, {{10, 10}, 36}, {{25, 25}, 36}, {{26, 29}, 107},
                                  {{30, 30}, 36}}));

  auto alert = menu_bar_icon(V::Alert);
  EXPECT_EQ(row(alert, 18), line({{{5, 5}, 85}, {{6, 15}, 255}, {{20, 29}, 255}, {{30, 30}, 85}}));
  // Down the middle: the disc from row 6, the stroke cut out of rows 12 to 19
  // with row 20 partly covered (two of three sample rows lie in it), row 21
  // whole, the dot in rows 22 (partly) to 24, the disc again to row 29.
  EXPECT_EQ(column(alert, 18), line({{{5, 5}, 85}, {{6, 11}, 255}, {{20, 20}, 85}, {{21, 21}, 255},
                                     {{22, 22}, 85}, {{25, 29}, 255}, {{30, 30}, 85}}));
}

TEST(MenuBarIcon, StatusChoosesVariantAndTemplateFlag) {
  using S = agent_computer_status::AgentComputerStatus;
  // Only Alert has a colour of its own, and it is the only variant returned with the template flag
  // off. Both NotSetUp and TurnedOff share the faint ring.
  const std::tuple<S, V, bool> rows[] = {
      {S::NotSetUp, V::FaintRing, true},      {S::Connecting, V::Ring, true},   {S::Connected, V::Filled, true},
      {S::ConnectedNoDocker, V::Alert, false}, {S::NotReporting, V::Alert, false}, {S::Offline, V::Alert, false},
      {S::TurnedOff, V::FaintRing, true},
  };
  for (const auto& [status, variant, is_template] : rows) {
    EXPECT_EQ(tray_icon_variant(status), variant) << static_cast<int>(status);
    EXPECT_EQ(tray_icon_is_template(status), is_template) << static_cast<int>(status);
  }
}

}  // namespace
}  // namespace korvalent::menubar
