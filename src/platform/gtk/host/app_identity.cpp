/*
 * Reads the host's app id from its one argument and stamps it on the desktop's view of the host's
 * windows. take_app_id sets the program name before GTK opens the display. show_app_identity then
 * sets the window class and turns the embedded PNG into a default icon list of seven sizes.
 * app_icon is the only path from the embedded bytes to a pixbuf, and its failure comes back as an
 * error text rather than ending the host.
 */
#include "platform/gtk/host/app_identity.h"

#include <gtk/gtk.h>

#include <string_view>

#include "platform/glib/gobject_ptr.h"
#include "platform/gtk/protocol/host_channel.h"

namespace korvalent::embedded {
extern const std::string_view app_icon_png;
}

namespace korvalent::platform::gtk {

namespace {

// Window managers pick the size nearest their need from the list.
constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

Result<glib::GObjectPtr<GdkPixbuf>> app_icon() {
  glib::GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  GError* error = nullptr;
  const auto* bytes = reinterpret_cast<const guchar*>(embedded::app_icon_png.data());
  // Both the write and the close can fail, and either one sets error; close finishes the decode. A
  // null loader leaves error null, which is why the message falls back to its own text.
  if (!loader || !gdk_pixbuf_loader_write(loader.get(), bytes, embedded::app_icon_png.size(), &error) ||
      !gdk_pixbuf_loader_close(loader.get(), &error)) {
    glib::GErrorPtr owned(error);
    return fail(std::string("the app's icon could not be read: ") + (error ? error->message : "no PNG loader"));
  }
  // The loader owns the pixbuf it hands back, so the pixbuf is referenced here before the loader
  // is released.
  return glib::GObjectPtr<GdkPixbuf>(GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader.get()))));
}

}  // namespace

Result<std::string> app_id_argument(int argc, char** argv) {
  const std::string_view prefix = kAppIdArgument;
  if (argc == 2) {
    std::string_view argument = argv[1];
    // Anything but exactly one argument is refused, and so is an argument that is only the prefix
    // with nothing after it.
    if (argument.starts_with(prefix) && argument.size() > prefix.size())
      return std::string(argument.substr(prefix.size()));
  }
  return fail("it is started by the app only, with " + std::string(prefix) + "ID as its one argument");
}

void take_app_id(const std::string& app_id) { g_set_prgname(app_id.c_str()); }

Status show_app_identity(const std::string& app_id) {
  gdk_set_program_class(app_id.c_str());
  auto icon = app_icon();
  if (!icon) return fail(icon.error());
  GList* sizes = nullptr;
  for (int size : kIconSizes)
    sizes = g_list_append(sizes, gdk_pixbuf_scale_simple(icon->get(), size, size, GDK_INTERP_BILINEAR));
  gtk_window_set_default_icon_list(sizes);
  g_list_free_full(sizes, g_object_unref);
  return {};
}

}  // namespace korvalent::platform::gtk
