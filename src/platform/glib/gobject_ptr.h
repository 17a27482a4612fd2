#pragma once
// Owning pointers for what GLib hands out, so early returns never leak a
// reference. GLib is below the toolkit: the session-bus client uses these
// without a display.
#include <glib-object.h>

#include <memory>
#include <string>

namespace korvalent::glib {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GVariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// The message of an error a GLib call set, which it frees.
inline std::string error_text(GError* error) {
  GErrorPtr owned(error);
  return owned ? owned->message : "unknown error";
}

}  // namespace korvalent::glib
