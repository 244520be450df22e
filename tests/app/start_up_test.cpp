/*
 * Checks the program's start-up from outside, by running its built executables as child processes.
 * One test spawns the executable with no display, or with one nobody serves, and with an unread
 * stderr. It expects an ordinary exit with status 255, not death by a signal. The other runs the
 * start-up test program with --save and a file in a temporary home. The comment interface is
 * answered from a local server, and the file's bytes are compared with a header and two rows built
 * from the served replies.
 */
#include "app/start_up.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/comment_record.h"
#include "app/csv_file.h"
#include "runtime/codepage.h"
#include "tests/app/csv_files.h"
#include "tests/support/local_server.h"

// environ is the POSIX list of this process's environment variables, copied below without the
// display ones.
extern char** environ;

namespace vendrake {
namespace {

// How the program ended when started with display (none when empty) and its
// stderr a pipe whose reading end is closed before the program starts: every
// write to it fails, and, unless the program ignores it, raises SIGPIPE.
// The wait status, or -1 when it could not be started or did not end.
int endWithUnreadStderr(const std::string& display) {
  // Every entry but the three display-related ones is copied, so the child sees no display unless
  // one is passed in. The strings are owned here so that the pointers taken below stay valid until
  // posix_spawn returns.
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view entry(*variable);
    if (!entry.starts_with("DISPLAY=") && !entry.starts_with("WAYLAND_DISPLAY=") &&
        !entry.starts_with("QT_QPA_PLATFORM=")) {
      variables.emplace_back(entry);
    }
  }
  if (!display.empty()) variables.push_back("DISPLAY=" + display);
  // environment points into the buffers of variables, so variables must not change after this
  // loop; the list ends in the null that posix_spawn requires.
  std::vector<char*> environment;
  for (std::string& variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);

  int pipeEnds[2];
  // O_CLOEXEC keeps both ends out of the child; only the dup2 action below carries the writing end
  // across, since the descriptor dup2 makes has no close-on-exec flag.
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
  // The set takes effect only together with POSIX_SPAWN_SETSIGDEF, which puts SIGPIPE back to its
  // default action of ending the process in the child.
  posix_spawnattr_setsigdefault(&attributes, &pipeSignal);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  // A writable array, because posix_spawn takes its argument vector as char*.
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
  // Polls with WNOHANG every 20 ms so that a child still running after 60 seconds is killed and
  // reaped, instead of blocking the test for good.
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
    // The normal exit is asserted first, because WEXITSTATUS means nothing for a process ended by
    // a signal.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 255);
  }
}

// --save reaches the window through the program's own start: a page listed
// there lands in the file.
TEST(StartUpTest, StartedWithSaveTheProgramAppendsTheListedPageToTheFile) {
  clearProxyEnvironment();
  LocalServer server;
  // Each field is made in the program's codepage with gbk and turned back to UTF-8 for the JSON
  // body, which the Content-Type declares as UTF-8.
  const std::vector<CommentRecord> records = {{gbk("101"), gbk("小明"), gbk("男"), gbk("第一条")},
                                              {gbk("102"), gbk("小红"), gbk("女"), gbk("第二条")}};
  std::string replies;
  for (const CommentRecord& one : records) {
    // Each rpid is 9 followed by the account id, so account 101 gives comment id 9101, the fourth
    // column expected below; every reply after the first is preceded by a comma.
    replies += std::string(replies.empty() ? "" : ",") + R"({"rpid":9)" +
               utf8FromText(one.accountId) + R"(,"member":{"mid":")" + utf8FromText(one.accountId) +
               R"(","uname":")" + utf8FromText(one.accountName) + R"(","sex":")" +
               utf8FromText(one.sex) + R"(","sign":""},"content":{"message":")" +
               utf8FromText(one.message) + R"(","members":[]}})";
  }
  // The page declares a count of 2 and holds both replies, so page 1 covers the whole video.
  server.route("/x/v2/reply",
               httpReply(200, "OK", {"Content-Type: application/json; charset=utf-8"},
                         R"({"code":0,"message":"0","data":{"page":{"num":1,"size":20,"count":2},)"
                         R"("replies":[)" +
                             replies + "]}}"));
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QString file = home.filePath(QStringLiteral("评论.csv"));

  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // No stored login of the user's own.
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    environment.insert(QString::fromLatin1(name), home.path());
  }
  // The started program exits with 3 when this variable is missing; it names the port the
  // program's requests are routed to on this machine.
  environment.insert(QStringLiteral("VENDRAKE_TEST_API_PORT"), QString::number(server.port()));
  program.setProcessEnvironment(environment);
  program.start(QString::fromUtf8(VENDRAKE_STARTED_PROGRAM), {QStringLiteral("--save"), file});
  // waitForFinished takes milliseconds: a minute, the same limit as the spawn helper.
  ASSERT_TRUE(program.waitForFinished(60000)) << "the program did not end";
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  // Stderr carries the output box's text, which the started program prints for the failure
  // messages here.
  const std::string shown = program.readAllStandardError().toStdString();
  EXPECT_EQ(program.exitCode(), 0) << shown;

  // Expected: byte order mark, header, then one CRLF-ended row per reply. Each row holds video
  // 170001, page 1, running numbers 1 and 2, comment ids 9101 and 9102, and a space address built
  // from the account id.
  EXPECT_EQ(readFile(file.toStdString()),
            kBom + std::string(kHeader) +
                "170001,1,1,9101,,,,101,小明,https://space.bilibili.com/101,男,第一条,0,0,\r\n"
                "170001,1,2,9102,,,,102,小红,https://space.bilibili.com/102,女,第二条,0,0,\r\n")
      << "the window showed: " << shown;
}

}  // namespace
}  // namespace vendrake
