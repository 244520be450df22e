/*
 * Tests the cookie-file reader and the command-line reader directly, then runs the built program
 * as a child process with no display. CookieFileTest writes each case to a fresh numbered file in
 * a temporary folder, then reads it against one fixed request host, path and clock. Most tests are
 * tables: each row gives the content or arguments and the exact exit status, cookies, output or
 * error expected. ProgramTest reuses those files and starts the executable with every display
 * variable removed, so option handling is checked before any window could open.
 */
#include "app/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <sstream>
#include <string>
#include <vector>

#include "app/cookie_file.h"
#include "app/saved_comments.h"
#include "tests/support/text_print.h"

namespace vendrake {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Fixed clock handed to every reader so expiry checks never depend on the real time; a cookie
// whose expiry equals this value is dropped as expired.
constexpr std::int64_t kNow = 1700000000;

class CookieFileTest : public ::testing::Test {
 protected:
  // Every write() depends on this folder, so a failed temporary folder stops the test before any
  // row runs.
  void SetUp() override { ASSERT_TRUE(directory_.isValid()); }

  std::string write(const std::string& content) {
    // The counter is raised before use, so successive calls give cookies-1.txt, cookies-2.txt and
    // so on, and no row overwrites an earlier row's file.
    const std::string name =
        directory_.filePath(QStringLiteral("cookies-%1.txt").arg(++files_)).toStdString();
    // Binary mode keeps CRLF endings and raw non-ASCII bytes exactly as the row spells them.
    FILE* file = std::fopen(name.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
    return name;
  }

  std::optional<Text> read(const std::string& fileName, std::string& error) {
    // Every cookie test matches against this one request, so domain and path coverage below are
    // judged for api.bilibili.com and /x/v2/reply.
    return readCookieFile(fileName, "api.bilibili.com", "/x/v2/reply", kNow, error);
  }

  QTemporaryDir directory_;
  int files_ = 0;
};

// The expected string keeps file order and shows the matching rules: expiry 0, an empty expiry, a
// fractional expiry and a huge expiry all count; a #HttpOnly_ prefix and a CRLF ending are
// removed; domains compare without regard to case. It drops a host-only bilibili.com, expiries at
// or before kNow, and paths that are not whole-segment prefixes such as /x/v2/rep. Lines for other
// domains, or expired ones, hold values the next test rejects, yet the read still succeeds, so
// values are judged only for cookies that would be sent.
TEST_F(CookieFileTest, KeepsTheUnexpiredCookiesWhoseDomainAndPathCoverTheRequest) {
  const std::string file = write(
      "# Netscape HTTP Cookie File\n"
      "# https://curl.se/docs/http-cookies.html\n"
      "\n"
      ".bilibili.com\tTRUE\t/\tFALSE\t0\tbuvid3\tabc\n"  // session
      ".bilibili.com\tTRUE\t/\tFALSE\t\tb_lsid\tF1_2\n"  // session, as Python's jar writes it
      ".bilibili.com\tTRUE\t/\tFALSE\t2000000000.742\tfraction\t1\n"  // the browser's own figure
      "#HttpOnly_.bilibili.com\tTRUE\t/\tTRUE\t2000000000\tSESSDATA\tx%2Cy\r\n"  // CRLF
      "api.bilibili.com\tFALSE\t/x/\tTRUE\t2000000000\tapi_only\t1\n"
      "bilibili.com\tFALSE\t/\tFALSE\t2000000000\thost_only\t1\n"    // not for api.
      "bilibili.com\tTRUE\t/\tFALSE\t99999999999999999999\tfar\t\n"  // empty value
      ".bilibili.com\tTRUE\t/\tFALSE\t1000\texpired\t1\n"
      ".bilibili.com\tTRUE\t/\tFALSE\t1700000000\tat_now\t1\n"
      ".bilibili.com\tTRUE\t/x/v2/replyx\tFALSE\t0\tother_path\t1\n"
      ".bilibili.com\tTRUE\t/x/v2/reply\tFALSE\t0\texact_path\t1\n"
      ".bilibili.com\tTRUE\t/x/v2/rep\tFALSE\t0\tpart_of_a_name\t1\n"
      ".BILIBILI.com\tTRUE\t/x/v2/\tFALSE\t0\tupper\t1\n"
      ".example.com\tTRUE\t/\tFALSE\t0\telsewhere\t1\n"
      // Other sites' cookies of a whole browser's export, not sendable here.
      ".zhihu.com\tTRUE\t/\tFALSE\t2000000000\tq_c1\t\xe4\xb8\xad|1\n"
      "example.org\tFALSE\t/\tFALSE\t0\ta name\tx;y\n"
      ".example.net\tTRUE\t/\tFALSE\t2000000000\tid\t1\t32\n"
      ".bilibili.com\tTRUE\t/\tFALSE\t1000\texpired_odd\t\xe4\xb8\xad\n"
      ".evilbilibili.com\tTRUE\t/\tFALSE\t0\tlookalike\t1\n"
      ".pi.bilibili.com\tTRUE\t/\tFALSE\t0\tpart_of_a_label\t1\n"
      "www.api.bilibili.com\tTRUE\t/\tFALSE\t0\tdeeper\t1\n");
  std::string error;
  const std::optional<Text> cookies = read(file, error);
  // On failure the reader's own error is printed, so a broken row shows why.
  ASSERT_TRUE(cookies.has_value()) << error;
  EXPECT_EQ(str(*cookies),
            "buvid3=abc; b_lsid=F1_2; fraction=1; SESSDATA=x%2Cy; api_only=1; far=; exact_path=1; "
            "upper=1");
}

TEST_F(CookieFileTest, AnUnusableFileIsOneLineNamingTheFileAndLineWithoutItsContent) {
  const std::string good = ".bilibili.com\tTRUE\t/\tFALSE\t0\tSESSDATA\tsecret1\n";
  // line is the 1-based line of the bad row, and reason is only a substring of the message, not
  // the whole text.
  const struct {
    std::string content;
    int line;
    const char* reason;
  } rows[] = {
      {good + "bilibili.com TRUE / FALSE 0 SESSDATA secret2\n", 2, "expected 7 tab-separated"},
      {good + "#HttpOnly_.bilibili.com\tTRUE\t/\tFALSE\t0\tSESSDATA\n", 2, "found 6"},
      {".bilibili.com\tyes\t/\tFALSE\t0\tSESSDATA\tsecret2\n", 1, "TRUE or FALSE"},
      {".bilibili.com\tTRUE\t/\tmaybe\t0\tSESSDATA\tsecret2\n", 1, "TRUE or FALSE"},
      {"\tTRUE\t/\tFALSE\t0\tSESSDATA\tsecret2\n", 1, "domain"},
      {".bilibili.com\tTRUE\tx\tFALSE\t0\tSESSDATA\tsecret2\n", 1, "path"},
      {".bilibili.com\tTRUE\t/\tFALSE\t-1\tSESSDATA\tsecret2\n", 1, "expiry"},
      {".bilibili.com\tTRUE\t/\tFALSE\t1.5e9\tSESSDATA\tsecret2\n", 1, "expiry"},
      {".bilibili.com\tTRUE\t/\tFALSE\t0\t\tsecret2\n", 1, "name"},
      {".bilibili.com\tTRUE\t/\tFALSE\t0\ta=b\tsecret2\n", 1, "name"},
      {".bilibili.com\tTRUE\t/\tFALSE\t0\tSESSDATA\tsecret2; x=1\n", 1, "value"},
      {".bilibili.com\tTRUE\t/\tFALSE\t0\tSESSDATA\tsecret2\x01\n", 1, "value"},
      {".bilibili.com\tTRUE\t/\tFALSE\t0\tSESSDATA\tsecret2\t32\n", 1, "value"},
      {".bilibili.com\tTRUE\t/\tFALSE\t2000000000.\tSESSDATA\tsecret2\n", 1, "expiry"},
      {".bilibili.com\tTRUE\t/\tFALSE\t0\tSESSDATA\tsecret2\xe4\xb8\xad\n", 1, "value"},
  };
  // Each message must begin with file:line:, stay on one line and never repeat the cookie value,
  // so it can go to standard error as a single line.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.content);
    const std::string file = write(row.content);
    std::string error;
    EXPECT_FALSE(read(file, error).has_value());
    EXPECT_THAT(error, StartsWith(file + ":" + std::to_string(row.line) + ": "));
    EXPECT_THAT(error, HasSubstr(row.reason));
    EXPECT_THAT(error, Not(HasSubstr("\n")));
    EXPECT_THAT(error, Not(HasSubstr("secret")));
  }
}

TEST_F(CookieFileTest, AMissingUnreadableOrUselessFileIsNamed) {
  const std::string missing = directory_.filePath(QStringLiteral("missing.txt")).toStdString();
  // A path through a file as if it were a folder: no one reads past that, root
  // included, as root reads past a file's permissions.
  const std::string throughAFile =
      write(".bilibili.com\tTRUE\t/\tFALSE\t0\ta\tb\n") + "/cookies.txt";
  // /dev/zero never reaches end of file, so its row passes only if the reader stops at the size
  // limit. The last three files parse without error but leave nothing for this request, which is
  // reported separately from a bad line.
  const struct {
    std::string file;
    std::string reason;
  } rows[] = {
      {missing, "No such file or directory"},
      {throughAFile, "cannot read the cookie file " + throughAFile + ": Not a directory"},
      {directory_.path().toStdString(), "cannot read"},
      {"/dev/zero", "larger than any cookie file (16 MiB)"},
      {write("# Netscape HTTP Cookie File\n"), "no cookie in it for api.bilibili.com"},
      {write(".bilibili.com\tTRUE\t/\tFALSE\t1000\tSESSDATA\told\n"), "no cookie"},
      {write(".example.com\tTRUE\t/\tFALSE\t0\tSESSDATA\tother\n"), "no cookie"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    std::string error;
    EXPECT_FALSE(read(row.file, error).has_value());
    EXPECT_THAT(error, HasSubstr(row.file));
    EXPECT_THAT(error, HasSubstr(row.reason));
  }
}

TEST_F(CookieFileTest, AFileOfSixteenMebibytesIsReadOneByteMoreIsNot) {
  // A cookie line at the very end, after comment lines that fill the file up.
  const std::string cookie = ".bilibili.com\tTRUE\t/\tFALSE\t0\tSESSDATA\tlast\n";
  // 16 << 20 is 16,777,216 bytes, the limit named in the error text.
  constexpr std::size_t kLimit = std::size_t{16} << 20;
  for (const std::size_t size : {kLimit, kLimit + 1}) {
    SCOPED_TRACE(size);
    std::string content;
    // Each filler line is 2 + 1021 + 1 = 1024 bytes.
    const std::string comment = "# " + std::string(1021, '-') + "\n";
    while (content.size() + comment.size() + cookie.size() <= size) content += comment;
    // The final comment line takes exactly the bytes left; the -2 pays for its '#' and newline.
    // For kLimit, 16,383 full lines give 16,776,192 bytes; with the 43-byte cookie line, 981 bytes
    // remain, so this line holds 979 dashes.
    content += '#' + std::string(size - content.size() - cookie.size() - 2, '-') + '\n';
    content += cookie;
    // Checks that the construction reached the exact size before the reader is tested.
    ASSERT_EQ(content.size(), size);
    const std::string file = write(content);
    std::string error;
    const std::optional<Text> cookies = read(file, error);
    // A file of exactly 16 MiB is read whole, so the cookie on its last line is found; one byte
    // more fails with a size message that has no line number.
    if (size == kLimit) {
      ASSERT_TRUE(cookies.has_value()) << error;
      EXPECT_EQ(str(*cookies), "SESSDATA=last");
    } else {
      EXPECT_FALSE(cookies.has_value());
      EXPECT_EQ(error, file + ": larger than any cookie file (16 MiB)");
    }
  }
}

struct Outcome {
  // Left empty when the reader lets the program go on to open its window.
  std::optional<int> exitStatus;
  std::optional<std::string> cookies;
  std::string out;
  std::string err;
};

Outcome run(const std::vector<std::string>& arguments) {
  std::ostringstream out, err;
  const StartRequest request = readCommandLine(arguments, out, err, kNow);
  Outcome outcome{request.exitStatus, std::nullopt, out.str(), err.str()};
  // Cookies are turned into plain text only when the request carries them, so rows can compare
  // them as optional strings.
  if (request.loginCookies) outcome.cookies = str(*request.loginCookies);
  return outcome;
}

TEST_F(CookieFileTest, HelpOrVersionThatCannotBeWrittenIsAFailure) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    std::ostringstream out, err;
    out.setstate(std::ios::badbit);  // as a write to a full disk leaves it
    // The stream is already failed before the call, so only a check of the stream state after
    // writing can give status 1.
    const StartRequest request = readCommandLine({option}, out, err, kNow);
    EXPECT_EQ(request.exitStatus, 1);
    EXPECT_EQ(err.str(), "vendrake: cannot write to standard output\n");
  }
}

TEST_F(CookieFileTest, CommandLineAsksForHelpVersionCookiesOrStopsWithOneLine) {
  const std::string cookies = write(".bilibili.com\tTRUE\t/\tTRUE\t0\tSESSDATA\tabc\n");
  const std::string bad = write("not a cookie line\n");
  // The version comes from the build macro, so the row stays correct whatever version is built.
  const std::string version = std::string("vendrake ") + VENDRAKE_VERSION + "\n";
  // The rows show these rules: no arguments means no exit status and no cookies; --version ignores
  // later unknown options; --help wins over a bad cookie file, because files are read only after
  // all options; unknown options, positional arguments, an empty or repeated --cookies and a bad
  // file all exit 2 with one line on standard error.
  const struct {
    std::vector<std::string> arguments;
    std::optional<int> exitStatus;
    std::optional<std::string> cookies;
    std::string out;
    std::string err;
  } rows[] = {
      {{}, std::nullopt, std::nullopt, "", ""},
      {{"--cookies", cookies}, std::nullopt, "SESSDATA=abc", "", ""},
      {{"--cookies=" + cookies}, std::nullopt, "SESSDATA=abc", "", ""},
      {{"--version"}, 0, std::nullopt, version, ""},
      {{"--version", "--bogus"}, 0, std::nullopt, version, ""},
      // Options are all read before any file is.
      {{"--cookies", bad, "--help"}, 0, std::nullopt, "(help)", ""},
      {{"--bogus", "--help"},
       2,
       std::nullopt,
       "",
       "vendrake: unknown option --bogus; see vendrake --help\n"},
      {{"-h"}, 2, std::nullopt, "", "vendrake: unknown option -h; see vendrake --help\n"},
      {{"170001"},
       2,
       std::nullopt,
       "",
       "vendrake: unexpected argument 170001; see vendrake --help\n"},
      {{"--cookies"}, 2, std::nullopt, "", "vendrake: --cookies needs a file name\n"},
      {{"--cookies="}, 2, std::nullopt, "", "vendrake: --cookies needs a file name\n"},
      {{"--cookies", cookies, "--cookies", cookies},
       2,
       std::nullopt,
       "",
       "vendrake: --cookies is given more than once\n"},
      {{"--cookies", bad},
       2,
       std::nullopt,
       "",
       "vendrake: " + bad + ":1: expected 7 tab-separated fields, found 1\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.arguments));
    const Outcome outcome = run(row.arguments);
    EXPECT_EQ(outcome.exitStatus, row.exitStatus);
    EXPECT_EQ(outcome.cookies, row.cookies);
    // "(help)" marks rows whose full help text is not compared. Only the usage line and each
    // option starting its own indented line are checked.
    if (row.out == "(help)") {
      EXPECT_THAT(outcome.out, StartsWith("Usage: vendrake [--cookies FILE]"));
      for (const char* option : {"\n  --cookies FILE ", "\n  --help ", "\n  --version "}) {
        EXPECT_THAT(outcome.out, HasSubstr(option));
      }
    } else {
      EXPECT_EQ(outcome.out, row.out);
    }
    EXPECT_EQ(outcome.err, row.err);
  }
}

TEST_F(CookieFileTest, SaveFileMustBeWritableAtStartAndIsNotCreatedByTheCheck) {
  const std::string fresh = directory_.filePath(QStringLiteral("pages.csv")).toStdString();
  // A UTF-8 byte-order mark followed by the current header is accepted as an existing save file.
  const std::string existing = write("\xef\xbb\xbf" + std::string(csvHeaderRow()));
  // The same mark with an older eight-column header, which the check must refuse rather than
  // append to.
  const std::string earlier = write(
      "\xef\xbb\xbf视频,页,序号,账户ID,账户名称,空间地址,性别,评论内容\r\n1,1,1,1,a,u,男,x\r\n");
  const std::string folder = directory_.path().toStdString();
  // Its parent folder does not exist, so the file cannot be created there.
  const std::string missing = folder + "/no-such-folder/pages.csv";
  const std::string cookies = write(".bilibili.com\tTRUE\t/\tTRUE\t0\tSESSDATA\tabc\n");
  const struct {
    std::vector<std::string> arguments;
    std::optional<int> exitStatus;
    std::optional<std::string> saveFile;
    std::string err;
  } rows[] = {
      {{"--save", fresh}, std::nullopt, fresh, ""},
      {{"--save=" + existing}, std::nullopt, existing, ""},
      {{"--save", fresh, "--cookies", cookies}, std::nullopt, fresh, ""},
      {{"--save", missing},
       2,
       std::nullopt,
       "vendrake: cannot save to " + missing + ": No such file or directory\n"},
      {{"--save", folder},
       2,
       std::nullopt,
       "vendrake: cannot save to " + folder + ": Is a directory\n"},
      // A file of the earlier columns is never mixed with the new ones.
      {{"--save", earlier},
       2,
       std::nullopt,
       "vendrake: cannot save to " + earlier +
           ": the file has the columns of an older version; choose a new file\n"},
      {{"--save", "/dev/null"},
       2,
       std::nullopt,
       "vendrake: cannot save to /dev/null: not a regular file\n"},
      {{"--save"}, 2, std::nullopt, "vendrake: --save needs a file name\n"},
      {{"--save="}, 2, std::nullopt, "vendrake: --save needs a file name\n"},
      {{"--save", fresh, "--save=" + fresh},
       2,
       std::nullopt,
       "vendrake: --save is given more than once\n"},
      // Options are all read before any file is.
      {{"--save", missing, "--version"}, 0, std::nullopt, ""},
      {{"--savefile", fresh},
       2,
       std::nullopt,
       "vendrake: unknown option --savefile; see vendrake --help\n"},
  };
  // The save path comes back in the request only when the whole command line is accepted; every
  // failure leaves it empty.
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.arguments));
    std::ostringstream out, err;
    const StartRequest request = readCommandLine(row.arguments, out, err, kNow);
    EXPECT_EQ(request.exitStatus, row.exitStatus);
    EXPECT_EQ(request.saveFile, row.saveFile);
    EXPECT_EQ(err.str(), row.err);
  }
  struct stat info {};
  // No row may create the fresh file, because the writability check must leave no file behind.
  EXPECT_NE(stat(fresh.c_str(), &info), 0) << "the check left a file behind";

  std::ostringstream out, err;
  readCommandLine({"--help"}, out, err, kNow);
  // The help text names --save in both the usage line and its own option line.
  EXPECT_THAT(out.str(), StartsWith("Usage: vendrake [--cookies FILE] [--save FILE.csv]\n"));
  EXPECT_THAT(out.str(), HasSubstr("\n  --save FILE.csv "));
}

// The program itself, started without any display.
class ProgramTest : public CookieFileTest {
 protected:
  struct Result {
    // Stays -1 when the program had to be killed, so a hang never looks like a real exit status.
    int exitStatus = -1;
    std::string out;
    std::string err;
  };

  // output, when given, is the file standard output goes to.
  static Result start(const QStringList& arguments, const QString& display = QString(),
                      const QString& output = QString()) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With these removed, the child reaches a display only through the display argument.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
      environment.remove(QString::fromLatin1(name));
    }
    if (!display.isEmpty()) environment.insert(QStringLiteral("DISPLAY"), display);
    QProcess program;
    program.setProcessEnvironment(environment);
    // Standard output goes to the given file instead of a pipe; /dev/full is used to make the
    // program's own flush fail.
    if (!output.isEmpty()) program.setStandardOutputFile(output);
    program.start(QStringLiteral(VENDRAKE_EXECUTABLE), arguments);
    Result result;
    // A timeout or a crash counts as a failure, and the child is killed and waited for so it does
    // not outlive the test.
    if (!program.waitForFinished(60000) || program.exitStatus() != QProcess::NormalExit) {
      ADD_FAILURE() << "vendrake did not end by itself";
      program.kill();
      program.waitForFinished();
      return result;
    }
    result.exitStatus = program.exitCode();
    result.out = program.readAllStandardOutput().toStdString();
    result.err = program.readAllStandardError().toStdString();
    return result;
  }

  // A display number no X server listens on here.
  static QString deadDisplay() {
    // Starts at :97 and takes the first number with neither an X socket nor a lock file in /tmp.
    for (int number = 97;; ++number) {
      struct stat info {};
      if (stat(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), &info) != 0 &&
          stat(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), &info) != 0) {
        return QStringLiteral(":%1").arg(number);
      }
    }
  }
};

TEST_F(ProgramTest, OptionsWorkWithoutADisplayAndStopBeforeAnyWindow) {
  // "soon" in the expiry field makes the file unusable before any window would open.
  const std::string bad = write(".bilibili.com\tTRUE\t/\tFALSE\tsoon\tSESSDATA\tsecret\n");
  const struct {
    QStringList arguments;
    int exitStatus;
    const char* out;
    std::string err;
  } rows[] = {
      {{QStringLiteral("--help")}, 0, "  --cookies FILE ", ""},
      {{QStringLiteral("--version")}, 0, "vendrake " VENDRAKE_VERSION "\n", ""},
      {{QStringLiteral("--verbose")},
       2,
       "",
       "vendrake: unknown option --verbose; see vendrake --help\n"},
      {{QStringLiteral("--cookies"), QString::fromStdString(bad)},
       2,
       "",
       "vendrake: " + bad + ":1: the expiry must be a number of seconds since 1970\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.arguments.join(QLatin1Char(' ')).toStdString());
    const Result result = start(row.arguments);
    EXPECT_EQ(result.exitStatus, row.exitStatus);
    // Output is checked as a substring, so the --help row only needs one option line.
    EXPECT_THAT(result.out, HasSubstr(row.out));
    EXPECT_EQ(result.err, row.err);
  }
}

TEST_F(ProgramTest, ASaveFileThatCannotBeWrittenStopsBeforeAnyWindow) {
  const std::string folder = directory_.path().toStdString();
  const Result result = start({QStringLiteral("--save"), QString::fromStdString(folder)});
  // A folder given as the save file exits 2 with nothing on standard output.
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "vendrake: cannot save to " + folder + ": Is a directory\n");
}

TEST_F(ProgramTest, HelpOrVersionThatCannotBeWrittenEndsWithStatusOne) {
  // A full disk: the program's own buffered output fails only when flushed.
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    const Result result =
        start({QString::fromLatin1(option)}, QString(), QStringLiteral("/dev/full"));
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, "vendrake: cannot write to standard output\n");
  }
}

TEST_F(ProgramTest, AStartWithoutAReachableDisplayEndsWithTheStartUpFatalError) {
  const std::string cookies = write(".bilibili.com\tTRUE\t/\tTRUE\t0\tSESSDATA\tsecret\n");
  const struct {
    const char* what;
    QString display;
    QStringList arguments;
  } rows[] = {
      {"no display", QString(), {}},
      {"a display nobody serves", deadDisplay(), {}},
      {"a display nobody serves, with cookies",
       deadDisplay(),
       {QStringLiteral("--cookies"), QString::fromStdString(cookies)}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const Result result = start(row.arguments, row.display);
    // Every case must end with status 255, print the xvfb-run hint and finish with the start-up
    // fatal error text, CRLF endings included.
    EXPECT_EQ(result.exitStatus, 255);
    EXPECT_THAT(result.err, HasSubstr("xvfb-run vendrake\n"));
    EXPECT_THAT(result.err, EndsWith("运行时出错!\r\n\r\n错误信息：载入启动窗口失败\r\n"));
    // A cookie file given on the command line must not leak its value into the fatal error output.
    EXPECT_THAT(result.err, Not(HasSubstr("secret")));
  }
}

}  // namespace
}  // namespace vendrake
