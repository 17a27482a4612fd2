#pragma once
// Whether the gateway's login item serves without a login. On Linux it is a
// systemd user service, which runs only while its user is logged in unless
// lingering is on for that user: then the user's service manager starts at
// boot and stays after logout.
#include <string>

namespace korvalent::gateway {

struct Lingering {
  std::string user;
  bool on = false;
};

// Asks `loginctl show-user <user> --property=Linger --value`; where that
// gives no answer, the marker systemd keeps for a lingering user
// (/var/lib/systemd/linger/<user>) decides. Changes nothing.
Lingering find_lingering();

// The one command that turns lingering on for the user; run by no one but them.
std::string enable_lingering_command(const Lingering& lingering);

}  // namespace korvalent::gateway
