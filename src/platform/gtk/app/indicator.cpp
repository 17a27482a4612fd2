/*
 * Builds the app's AppIndicator as an instance of a GObject subclass that is registered once. The
 * subclass's class initializer stores the parent's fallback hook and replaces it with one that
 * calls the stored hook only on an X11 display. On any other display, or with no display at all,
 * it returns null, so no tray icon is made. new_indicator creates an instance with the properties
 * app_indicator_new would set.
 */
#include "platform/gtk/app/indicator.h"

#include <gdk/gdkx.h>
#include <libayatana-appindicator/app-indicator-enum-types.h>

namespace korvalent::platform::gtk {

namespace {

// The stock fallback, taken from the parent class when the subclass is made.
GtkStatusIcon* (*xembed_fallback)(AppIndicator*) = nullptr;

GtkStatusIcon* fallback_on_x11_only(AppIndicator* indicator) {
  GdkDisplay* display = gdk_display_get_default();
  // A null return means no fallback icon, so the indicator keeps waiting for a status-notifier
  // host.
  if (!display || !GDK_IS_X11_DISPLAY(display) || !xembed_fallback) return nullptr;
  return xembed_fallback(indicator);
}

void class_init(gpointer klass, gpointer) {
  auto* indicator_class = static_cast<AppIndicatorClass*>(klass);
  xembed_fallback = indicator_class->fallback;
  indicator_class->fallback = fallback_on_x11_only;
}

GType indicator_type() {
  static const GType type = g_type_register_static_simple(
      APP_INDICATOR_TYPE, "KorvalentIndicator", sizeof(AppIndicatorClass), class_init, sizeof(AppIndicator),
      nullptr, GTypeFlags{});
  return type;
}

}  // namespace

AppIndicator* new_indicator(const std::string& id) {
  // The properties app_indicator_new sets, the category by its nick.
  auto* categories = static_cast<GEnumClass*>(g_type_class_ref(APP_INDICATOR_TYPE_INDICATOR_CATEGORY));
  const char* category = g_enum_get_value(categories, APP_INDICATOR_CATEGORY_APPLICATION_STATUS)->value_nick;
  auto* indicator = static_cast<AppIndicator*>(
      g_object_new(indicator_type(), "id", id.c_str(), "category", category, "icon-name", "", nullptr));
  g_type_class_unref(categories);
  return indicator;
}

}  // namespace korvalent::platform::gtk
