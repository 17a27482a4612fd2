// The template icons' files as each kind of panel draws them: GTK-based
// panels (GNOME's top bar) recolour a symbolic icon with the real GTK loader,
// KDE Plasma writes its colour scheme into the icon's "current-color-scheme"
// stylesheet, and some hosts draw the file as it is. Each must come out in
// the panel's text colour with the drawing's own alpha, and the disc and the
// ring must stand out from the panel enough to be made out.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "contrast.h"
#include "menubar/icon.h"
#include "pixels.h"
#include "platform/gtk/app/icon_file.h"
#include "support/environment.h"

namespace korvalent::gui_testing {
namespace {

namespace fs = std::filesystem;

// How the host turns the file into pixels.
enum class Host {
  GtkSymbolic,      // GTK's symbolic loader, with the panel's text colour
  PlasmaStylesheet, // KDE's icon loader: the colour scheme in the named stylesheet
  AsIs,             // no recolouring at all
};

// The file as GTK's symbolic loader draws it, found by name in its folder as
// a panel finds an indicator's icon in the item's icon theme path.
std::optional<platform::Image> draw_with_gtk(const fs::path& file, const Rgb& text) {
  GtkIconTheme* theme = gtk_icon_theme_new();
  const std::string folder = file.parent_path().string();
  const char* path[] = {folder.c_str()};
  gtk_icon_theme_set_search_path(theme, path, 1);
  const std::string name = file.stem().string();
  GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, name.c_str(), 36, GTK_ICON_LOOKUP_FORCE_SIZE);
  std::optional<platform::Image> drawn;
  if (info) {
    GdkRGBA fg{text.r / 255.0, text.g / 255.0, text.b / 255.0, 1.0};
    gboolean was_symbolic = FALSE;
    GdkPixbuf* pixbuf = gtk_icon_info_load_symbolic(info, &fg, nullptr, nullptr, nullptr, &was_symbolic, nullptr);
    if (pixbuf && was_symbolic) drawn = image_of(pixbuf);
    if (pixbuf) g_object_unref(pixbuf);
    g_object_unref(info);
  }
  g_object_unref(theme);
  return drawn;
}

// SVG text through librsvg, as gdk-pixbuf's loader for it renders it.
std::optional<platform::Image> draw_svg(const std::string& svg) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
  if (!loader) return std::nullopt;
  std::optional<platform::Image> drawn;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg.data()), svg.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr))
    drawn = image_of(gdk_pixbuf_loader_get_pixbuf(loader));
  else
    gdk_pixbuf_loader_close(loader, nullptr);
  g_object_unref(loader);
  return drawn;
}

// KDE's icon loader replaces what the stylesheet with the id
// "current-color-scheme" says by its own, which gives each colour-scheme
// class the colour of that role; a file without one it leaves alone.
std::string with_plasma_colours(std::string svg, const char* text, const char* background) {
  const auto style = svg.find("<style id=\"current-color-scheme\"");
  if (style == std::string::npos) return svg;
  const auto content = svg.find('>', style) + 1;
  const auto end = svg.find("</style>", content);
  return svg.replace(content, end - content,
                     std::string(".ColorScheme-Text { color:") + text + "; }.ColorScheme-Background{ color:" +
                         background + "; }");
}

std::optional<platform::Image> draw(Host host, const fs::path& file, const char* text, const char* panel) {
  switch (host) {
    case Host::GtkSymbolic: return draw_with_gtk(file, rgb(text));
    case Host::PlasmaStylesheet: return draw_svg(with_plasma_colours(testing::slurp(file), text, panel));
    case Host::AsIs: return draw_svg(testing::slurp(file));
  }
  return std::nullopt;
}

// A pixel of straight colour and alpha laid over the panel, as the eye sees it.
Rgb over(const Rgb& colour, int alpha, const Rgb& panel) {
  auto mix = [&](int c, int p) { return static_cast<int>(std::lround((c * alpha + p * (255 - alpha)) / 255.0)); };
  return {mix(colour.r, panel.r), mix(colour.g, panel.g), mix(colour.b, panel.b)};
}

Rgb colour_at(const platform::Image& image, size_t pixel) {
  return {image.rgba[pixel * 4], image.rgba[pixel * 4 + 1], image.rgba[pixel * 4 + 2]};
}

class TrayIconColour : public ::testing::Test {
 protected:
  testing::TempDir runtime_;
  testing::ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.path().string()};
};

TEST_F(TrayIconColour, TemplateIconsTakeTheTextColourOfEveryKindOfPanel) {
  // GTK's loader reads its settings from the display.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  struct Case {
    const char* name;
    Host host;
    const char* text;   // the colour the panel draws icons in; none: the file's own
    const char* panel;  // the panel's background
  } cases[] = {
      {"GNOME's top bar", Host::GtkSymbolic, "#ffffff", "#000000"},
      {"a light GTK panel", Host::GtkSymbolic, "#2e3436", "#f6f5f4"},
      {"Plasma, Breeze light", Host::PlasmaStylesheet, "#232629", "#eff0f1"},
      {"Plasma, Breeze dark", Host::PlasmaStylesheet, "#fcfcfc", "#31363b"},
      {"no recolouring, Breeze light panel", Host::AsIs, nullptr, "#eff0f1"},
      {"no recolouring, Breeze dark panel", Host::AsIs, nullptr, "#31363b"},
  };
  struct Variant {
    menubar::TrayIconVariant variant;
    const char* name;
    double least_contrast;  // of its strongest pixel against the panel
  } variants[] = {
      {menubar::TrayIconVariant::Filled, "disc", 3.0},
      {menubar::TrayIconVariant::Ring, "ring", 3.0},
      // Dimmed on purpose (42 % opacity): only that it shows at all.
      {menubar::TrayIconVariant::FaintRing, "faint ring", 1.1},
  };
  for (const auto& v : variants) {
    const platform::Image drawing = menubar::menu_bar_icon(v.variant);
    auto file = platform::gtk::write_symbolic_icon_file("korvalent-agent-computer", drawing);
    ASSERT_TRUE(file) << file.error();
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(v.name) + " on " + c.name);
      auto drawn = draw(c.host, *file, c.text ? c.text : "#000000", c.panel);
      ASSERT_TRUE(drawn) << "the host could not draw " << *file;
      ASSERT_EQ(drawn->width, drawing.width);
      ASSERT_EQ(drawn->height, drawing.height);

      const Rgb panel = rgb(c.panel);
      int alpha_off = 0, colour_off = 0;
      std::set<std::tuple<int, int, int>> colours;
      double strongest = 1.0;
      for (size_t i = 0; i < drawing.rgba.size() / 4; ++i) {
        const int want_alpha = drawing.rgba[i * 4 + 3], got_alpha = drawn->rgba[i * 4 + 3];
        // Rendering rounds by one step.
        alpha_off += std::abs(got_alpha - want_alpha) > 1;
        if (got_alpha == 0) continue;
        const Rgb seen = over(colour_at(*drawn, i), got_alpha, panel);
        strongest = std::max(strongest, contrast(seen, panel));
        if (c.text) {
          const Rgb meant = over(rgb(c.text), want_alpha, panel);
          colour_off += std::abs(seen.r - meant.r) > 2 || std::abs(seen.g - meant.g) > 2 ||
                        std::abs(seen.b - meant.b) > 2;
        } else if (got_alpha == 255) {
          colours.insert({seen.r, seen.g, seen.b});
        }
      }
      EXPECT_EQ(alpha_off, 0) << "pixels whose alpha is not the drawing's";
      EXPECT_EQ(colour_off, 0) << "pixels not in the panel's text colour " << c.text;
      // Unrecoloured, the shapes still come out in one colour of their own.
      if (!c.text && v.variant != menubar::TrayIconVariant::FaintRing) {
        EXPECT_EQ(colours.size(), 1u);
      }
      EXPECT_GE(strongest, v.least_contrast) << "against the panel " << c.panel;
    }
  }
}

}  // namespace
}  // namespace korvalent::gui_testing
