#include "app/start_up.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace vendrake {
namespace {

// How the program ended when started with display (none when empty) and its
// stderr a pipe whose reading end is closed before the program starts: every
// write to it fails, and, unless the program ignores it, raises SIGPIPE.
// The wait status, or -1 when it could not be started or did not end.
int endWithUnreadStderr(const std::string& display) {
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view entry(*variable);
    if (!entry.starts_with("DISPLAY=") && !entry.starts_with("WAYLAND_DISPLAY=") &&
        !entry.starts_with("QT_QPA_PLATFORM=")) {
      variables.emplace_back(entry);
    }
  }
  if (!display.empty()) variables.push_back("DISPLAY=" + display);
  std::vector<char*> environment;
  for (std::string& variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);

  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return -1;
  ::close(pipeEnds[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
  // The test program's own handling of SIGPIPE is not passed on.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &pipeSignal);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  char program[] = VENDRAKE_EXECUTABLE;
  char* arguments[] = {program, nullptr};
  pid_t child = 0;
  const int spawned =
      posix_spawn(&child, program, &actions, &attributes, arguments, environment.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipeEnds[1]);
  if (spawned != 0) return -1;

  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status;
}

TEST(StartUpTest, WithoutADisplayAndWithNobodyReadingStderrTheStartStillEndsWith255) {
  // No display at all, and one that nobody serves.
  for (const std::string display : {"", ":65535"}) {
    SCOPED_TRACE("DISPLAY=" + display);
    const int status = endWithUnreadStderr(display);
    ASSERT_NE(status, -1) << "vendrake could not be started or did not end";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 255);
  }
}

}  // namespace
}  // namespace vendrake
