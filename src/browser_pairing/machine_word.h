#pragma once
// What the app's texts call the machine it runs on: "this Mac" on macOS,
// "this computer" on every other desktop. The pairing views, the browser's
// answer page and the menu bar take the word from here.
#include <string>

namespace korvalent::browser_pairing {

#ifdef __APPLE__
inline constexpr const char* kMachineWord = "Mac";
#else
inline constexpr const char* kMachineWord = "computer";
#endif

// "This Mac is connected" / "This computer is connected".
inline std::string this_machine_is_connected() { return std::string("This ") + kMachineWord + " is connected"; }

}  // namespace korvalent::browser_pairing
