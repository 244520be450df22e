#include <cstdio>
#include <cstdlib>

#include "app/start_up.h"
#include "runtime/codepage.h"
#include "runtime/fatal_error.h"

namespace {

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

int main() {
  // Without a display the main window cannot be created: the fatal start-up
  // error, exit status -1. Checked here because the toolkit would abort with a
  // message that does not say what to do about it.
  if (!isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY") && !isSet("QT_QPA_PLATFORM")) {
    std::fputs(
        "vendrake: no display found; run it on a desktop session or under xvfb-run: "
        "xvfb-run scripts/run\n",
        stderr);
    vendrake::reportFatalError(vendrake::noCode, vendrake::gbk("载入启动窗口失败"));
  }
  vendrake::startUp();
  return 0;
}
