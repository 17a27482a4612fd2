// The container engine's reply to the ping, as much of it as one read takes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent_computer_status/docker_probe.h"

using namespace korvalent;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view reply(reinterpret_cast<const char*>(data), std::min<size_t>(size, 64));
  (void)agent_computer_status::ping_reply_outcome(reply);
  return 0;
}
