// A message the page posts over the command bridge, read and then prepared
// by the command table (its arguments read; the command itself never runs).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/command_table.h"
#include "check.h"
#include "platform/gtk/webview/command_message.h"

using namespace korvalent;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto handler = korvalent::app::make_command_handler(nullptr);
  auto message = platform::gtk::read_command_message(std::string_view(reinterpret_cast<const char*>(data), size),
                                                     "f00d");
  if (!message) {
    FUZZ_CHECK(!message.error().empty());
    return 0;
  }
  FUZZ_CHECK(message->args.is_object());
  if (auto prepared = handler(message->name, message->args); prepared && !*prepared)
    FUZZ_CHECK(!prepared->error().empty());
  return 0;
}
