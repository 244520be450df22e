// A save file holds whole pages only, however the program writing it ends:
// a real child process appends large pages and is killed the moment the
// file grows, many times over; the next start reads the file back.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <map>
#include <string>
#include <vector>

#include "app/csv_file.h"
#include "app/save_journal.h"
#include "runtime/codepage.h"
#include "tests/app/python_csv.h"

namespace vendrake {
namespace {

constexpr int kRecordsPerPage = 1500;

std::vector<CommentRecord> bigPage(int page) {
  std::vector<CommentRecord> records;
  for (int i = 0; i < kRecordsPerPage; ++i) {
    CommentRecord record{gbk("1"), gbk("名"), gbk("男"), gbk("x")};
    record.details.emplace();
    record.details->commentId = page * 100000 + i + 1;
    // Long enough that a page takes several megabytes and its write a while.
    record.details->message = std::string(2000, 'm') + "\n评论,\"" + std::to_string(i) + "\"";
    records.push_back(std::move(record));
  }
  return records;
}

off_t sizeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// Starts a child that appends pages from firstPage on, for ever.
pid_t startWriter(const std::string& path, int firstPage) {
  const pid_t child = ::fork();
  if (child == 0) {
    holdTerminationDuringWrites();
    CsvFile file(path);
    for (int page = firstPage;; ++page) {
      if (file.appendPage(Text("9"), toText(page), bigPage(page)) != 0) ::_exit(3);
    }
  }
  return child;
}

TEST(WholePagesTest, AWriterKilledAsTheFileGrowsLeavesOnlyWholePages) {
  QTemporaryDir directory;
  ASSERT_TRUE(directory.isValid());
  const std::string path = directory.filePath(QStringLiteral("killed.csv")).toStdString();
  int nextPage = 1;
  int cutMidPage = 0;
  for (const int signal : {SIGKILL, SIGTERM, SIGINT, SIGKILL, SIGTERM, SIGKILL, SIGINT, SIGKILL,
                           SIGTERM, SIGKILL, SIGKILL, SIGTERM}) {
    SCOPED_TRACE(::strsignal(signal));
    const off_t before = std::max<off_t>(sizeOf(path), 0);
    const pid_t child = startWriter(path, nextPage);
    ASSERT_GT(child, 0);
    // The moment the file grows, the child is in the middle of a page.
    while (sizeOf(path) <= before) ::usleep(200);
    ::kill(child, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal);

    const std::string journal = journalPath(path);
    if (signal != SIGKILL) {
      // Held until the page was whole: nothing to undo.
      EXPECT_NE(::access(journal.c_str(), F_OK), 0);
    } else if (::access(journal.c_str(), F_OK) == 0) {
      ++cutMidPage;
    }
    // The next start cuts a torn page away before anything else.
    ASSERT_EQ(CsvFile(path).checkWritable(), 0);
    int error = -1;
    CsvFile reader(path);
    nextPage = reader.savedVideo(Text("9"), error).highestPage + 1;
    ASSERT_EQ(error, 0);
  }
  EXPECT_GT(cutMidPage, 0) << "no kill fell inside a page's write";

  // Every page whole, each row as written, nothing else.
  std::map<std::string, int> rowsPerPage;
  const auto table = readWithPython(path);
  ASSERT_FALSE(table.empty());
  for (std::size_t i = 1; i < table.size(); ++i) {
    ASSERT_EQ(table[i].size(), 15u) << "row " << i;
    const int number = std::stoi(table[i][2]);
    ASSERT_EQ(table[i][11],
              std::string(2000, 'm') + "\n评论,\"" + std::to_string(number - 1) + "\"")
        << "row " << i;
    ++rowsPerPage[table[i][1]];
  }
  for (const auto& [page, rows] : rowsPerPage) EXPECT_EQ(rows, kRecordsPerPage) << "page " << page;
  EXPECT_EQ(static_cast<int>(rowsPerPage.size()), nextPage - 1);
}

}  // namespace
}  // namespace vendrake
