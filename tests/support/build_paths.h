#pragma once
// Where the tests find this checkout and what its build made. The paths are
// compiled into one small file of each test program and nowhere else, so every
// other test file compiles the same in any checkout and the compiler cache
// serves a second clone.
#include <filesystem>

namespace korvalent::testing {

// The checkout's top folder.
std::filesystem::path source_dir();

// A program or module the build made for the tests, by its target's name
// ("korvalent_restart_probe", "korvalent-desktop"); an unknown name throws.
std::filesystem::path built(const char* target);

// A folder of the build for what a test leaves to look at afterwards.
std::filesystem::path artifacts_dir();

}  // namespace korvalent::testing
