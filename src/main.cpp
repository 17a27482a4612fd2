#include "platform/gtk/gtk_shell.h"
#include "shell/startup.h"

int main() {
  return korvalent::run([](const korvalent::BuildContext& build) {
    return korvalent::platform::make_gtk_shell(build.assets);
  });
}
