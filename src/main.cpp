/*
 * Passes the arguments after the program name to app::run, along with a factory that builds a GTK
 * shell.
 */
#include <string>
#include <vector>

#include "app/startup.h"
#include "platform/gtk/app/gtk_shell.h"

int main(int argc, char** argv) {
  return korvalent::app::run(
      std::vector<std::string>(argv + 1, argv + argc),
      [](const korvalent::core::BuildContext& build) {
        return korvalent::platform::make_gtk_shell({.app_id = build.bundle_id, .assets = build.assets});
      });
}
