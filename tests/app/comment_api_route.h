#pragma once

#include <string>

#include "app/site.h"
#include "web/request_object.h"

namespace vendrake {

// The real address of the comment interface, answered on this machine's port.
// The cap bounds the waits for servers that never answer; it is wide enough
// for a loaded machine running the sanitizer build to answer every other
// request. authorityFile: the test authority that signed the server's
// certificate, for requests that check it.
inline void routeCommentApiTo(int port, const std::string& authorityFile = {}) {
  setRequestTestRouting(
      {.connectTo = {std::string(kCommentApiHost) + ":443:127.0.0.1:" + std::to_string(port)},
       .timeoutCapMs = 4000,
       .caFile = authorityFile});
}

}  // namespace vendrake
