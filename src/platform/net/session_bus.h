#pragma once
// A client of the session bus that needs no display and no event loop, so
// the command-line modes can reach the copy of the app that runs.
#include <string>

#include "platform/result.h"

// GLib's variant, declared as GLib does, so callers need not include GIO.
typedef struct _GVariant GVariant;

namespace korvalent::net {

// The object path of a bus name, as D-Bus applications derive it:
// "com.korvalent.desktop" is served at "/com/korvalent/desktop".
std::string application_object_path(const std::string& name);

// Calls `method` of org.freedesktop.Application on the owner of `name` with
// `parameters` (a floating GVariant, consumed), never starting an owner; the
// error text when no bus is reachable, or it or the owner does not answer
// within a short bound.
[[nodiscard]] Status call_application(const std::string& name, const char* method, GVariant* parameters);

// Asks the owner of `name` to quit through org.freedesktop.Application's
// ActivateAction("quit"). Answers once the owner has taken the request, not
// once it has ended; the error text when no bus is reachable or no owner
// answers within a short bound.
[[nodiscard]] Status quit_application(const std::string& name);

}  // namespace korvalent::net
