/*
 * Opens a shared library by its exact path with every symbol bound at once, then looks up one
 * symbol in it; the handle is never closed.
 */
#include "platform/os/shared_library.h"

#include <dlfcn.h>

namespace korvalent::os {

namespace {

std::string last_dl_error() {
  // dlerror can answer null, which gets a fixed text instead.
  const char* text = dlerror();
  return text ? text : "unknown error";
}

}  // namespace

Result<void*> library_symbol(const std::filesystem::path& path, const char* symbol) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return fail(last_dl_error());
  void* found = dlsym(handle, symbol);
  if (!found) return fail(last_dl_error());
  return found;
}

}  // namespace korvalent::os
