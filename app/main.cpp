#include <cstdio>
#include <cstdlib>

#include "app/start_up.h"

namespace {

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

int main() {
  // Without this check the toolkit aborts with a message that does not say
  // what to do about it.
  if (!isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY") && !isSet("QT_QPA_PLATFORM")) {
    std::fputs(
        "vendrake: no display found; run it on a desktop session or under xvfb-run: "
        "xvfb-run scripts/run\n",
        stderr);
    return 1;
  }
  vendrake::startUp();
  return 0;
}
