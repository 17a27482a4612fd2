#pragma once
// The one-shot HTTP exchange on a loopback connection, shared by both local
// listeners (browser pairing and the OpenAI sign-in): the target of the one
// request read, and the HTML reply.
#include <string>
#include <string_view>

#include "platform/result.h"

namespace korvalent {

// The request target: the second whitespace-separated word of the first line
// of what was read (taken as UTF-8, invalid sequences replaced), or "/" when
// that line has none. The method and the version are not looked at.
std::string request_target(std::string_view request);

// The small page the browser shows once it has come back. Title and body are
// inserted as they are: callers pass only the app's own fixed texts.
std::string pair_done_html(std::string_view title, std::string_view body);

// Writes the status line and headers in one piece and the body in a second;
// the body is not written when the first piece fails. Never raises SIGPIPE.
Status write_http_response(int fd, std::string_view status_line, std::string_view body);

}  // namespace korvalent
