/*
 * Makes close-on-exec Unix-domain stream sockets and connects one to a filesystem path. Creating
 * and connecting are separate calls, so a caller can set deadlines in between.
 */
#include "platform/net/unix_socket.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "platform/os/system_call.h"

namespace korvalent::net {

Result<os::UniqueFd> unix_stream_socket() {
  os::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return os::os_error();
  return socket;
}

Status connect_unix(const os::UniqueFd& socket, const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& raw = path.native();
  // sun_path must hold the path and its terminating NUL, so a path exactly as long as sun_path is
  // refused too.
  if (raw.size() >= sizeof(address.sun_path)) return fail(os::errno_text(ENAMETOOLONG));
  std::memcpy(address.sun_path, raw.c_str(), raw.size() + 1);
  // The connect is tried again when a signal interrupts it, and any other failure returns errno's
  // text.
  int connected = os::retry_eintr(
      [&] { return ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)); });
  if (connected != 0) return os::os_error();
  return {};
}

}  // namespace korvalent::net
