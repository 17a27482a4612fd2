#pragma once
// One line of what a terminal command tells its user, written through at
// once: the next may come minutes later (a download, a pairing), and a child
// started meanwhile writes to the same terminal.
#include <cstdio>
#include <string>

namespace korvalent::terminal {

inline void say(std::FILE* to, const std::string& line) {
  std::fprintf(to, "%s\n", line.c_str());
  std::fflush(to);
}

}  // namespace korvalent::terminal
