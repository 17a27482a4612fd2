#pragma once
// The browser pairing flow's shared state: one current attempt, cut off from
// older ones by its number and its own stop flag.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/guarded.h"

namespace korvalent::browser_pairing {

enum class PairPhase : uint8_t {
  Idle = 0,
  Waiting = 1,
  Cancelled = 2,
  TimedOut = 3,
  Declined = 4,
  Starting = 5,
  Failed = 6,
  Paired = 7,
  CouldNotStart = 8,
};

struct BrowserPairInner {
  std::string detail;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  uint64_t attempt = 0;
  PairPhase phase = PairPhase::Idle;
};

struct BrowserPairState {
  Guarded<BrowserPairInner> inner;
};

inline constexpr const char* kPairingLockPoisoned = "pairing state lock poisoned";

}  // namespace korvalent::browser_pairing
