// A line of the window-host channel, read as the app reads the host's and
// as the host reads the app's.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "platform/gtk/protocol/host_messages.h"
#include "platform/json.h"

using namespace korvalent;
namespace protocol = korvalent::platform::gtk::protocol;

namespace {

// A message read once reads back the same after it is written again.
template <class Message>
void read_and_write_back(const Json& line) {
  auto message = protocol::decode_message<Message>(line);
  if (!message) {
    FUZZ_CHECK(!message.error().empty());
    return;
  }
  auto again = protocol::decode_message<Message>(Json::parse(protocol::encode_message(*message).dump()));
  FUZZ_CHECK(again && *again == *message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto line = parse_json_strict(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!line) return 0;
  read_and_write_back<protocol::AppMessage>(*line);
  read_and_write_back<protocol::HostMessage>(*line);
  return 0;
}
