/*
 * Tests for csvRows and CsvFile, which write comment pages to a GBK-fed, UTF-8 CSV file with a
 * byte-order mark and a fifteen-column header. csvRows builds one row per record, guarding and
 * quoting cells; appendPage creates or checks the file, takes a lock, leaves out comments the file
 * already holds for that video, writes the page, and returns an errno-style code; checkWritable
 * runs the same checks without writing a page. Each fixture test works in its own temporary
 * directory, Python's csv module reads files back, and a small tmpfs makes full and read-only file
 * systems real.
 */
#include "app/csv_file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "app/save_journal.h"
#include "runtime/codepage.h"
#include "tests/app/csv_files.h"
#include "tests/app/python_csv.h"
#include "tests/support/small_file_system.h"
#include "tests/support/text_print.h"

namespace vendrake {
namespace {

// A record from UTF-8 texts, in GBK as the page flow hands it on.
CommentRecord record(const char* id, const char* name, const char* sex, const char* message) {
  // The four texts are converted to GBK, the form the page flow passes on; the record has no
  // details.
  return {gbk(id), gbk(name), gbk(sex), gbk(message)};
}

CommentRecord withDetails(CommentRecord record, CommentDetails details) {
  record.details = std::move(details);
  return record;
}

// Returns csvRows' bytes as a std::string, so they can be compared with file contents.
std::string rows(const char* video, const char* page, const std::vector<CommentRecord>& records) {
  const ByteString bytes = csvRows(gbk(video), gbk(page), records);
  return std::string(bytes.data(), bytes.size());
}

void writeFile(const std::string& path, const std::string& bytes) {
  // Writes the bytes verbatim in binary mode, replacing any file already at the path.
  std::ofstream(path, std::ios::binary) << bytes;
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// A cell starting with =, +, -, @, a tab or a CR gets a leading single quote; a cell containing a
// comma, a quote, a CR or an LF is quoted with its quotes doubled, and the guard is added before
// quoting. A guard character later in the cell changes nothing, and the space address uses the
// unguarded account ID.
TEST(CsvRows, FieldsAreGuardedQuotedAndConvertedToUtf8) {
  const struct {
    const char* what;
    CommentRecord record;
    std::string row;  // UTF-8: the listing's five cells; no details, so the others are empty
  } rows_[] = {
      {"plain", record("12345", "名字", "男", "你好"),
       "12345,名字,https://space.bilibili.com/12345,男,你好\r\n"},
      {"empty fields", record("1", "", "", ""), "1,,https://space.bilibili.com/1,,\r\n"},
      {"comma", record("1", "a,b", "保密", "x"),
       "1,\"a,b\",https://space.bilibili.com/1,保密,x\r\n"},
      {"quotes doubled", record("1", "n", "女", "他说\"好\"吧"),
       "1,n,https://space.bilibili.com/1,女,\"他说\"\"好\"\"吧\"\r\n"},
      {"line breaks kept inside the field", record("1", "n", "女", "第一行\r\n第二行\n三\r四"),
       "1,n,https://space.bilibili.com/1,女,\"第一行\r\n第二行\n三\r四\"\r\n"},
      {"formula =", record("1", "n", "女", "=1+1"),
       "1,n,https://space.bilibili.com/1,女,'=1+1\r\n"},
      {"formula +", record("1", "n", "女", "+86 1"),
       "1,n,https://space.bilibili.com/1,女,'+86 1\r\n"},
      {"formula -, an account ID too", record("-5", "-_-", "女", "-"),
       "'-5,'-_-,https://space.bilibili.com/-5,女,'-\r\n"},
      {"formula @", record("1", "@某人", "女", "@SUM(A1)"),
       "1,'@某人,https://space.bilibili.com/1,女,'@SUM(A1)\r\n"},
      {"formula tab", record("1", "n", "女", "\tx"),
       "1,n,https://space.bilibili.com/1,女,'\tx\r\n"},
      {"formula CR, then quoted", record("1", "n", "女", "\rx"),
       "1,n,https://space.bilibili.com/1,女,\"'\rx\"\r\n"},
      {"formula, then quoted with its quotes doubled",
       record("1", "n", "女", "=HYPERLINK(\"u\",\"v\")"),
       "1,n,https://space.bilibili.com/1,女,\"'=HYPERLINK(\"\"u\"\",\"\"v\"\")\"\r\n"},
      {"a guard character later in the field", record("1", "a=b", "女", "a@b-c+d\te"),
       "1,a=b,https://space.bilibili.com/1,女,a@b-c+d\te\r\n"},
      // 丂 is 0x81 0x40 in GBK: its second byte is "@", yet no guard applies.
      // The euro sign is GBK's single byte 0x80; "?" is what the page has for
      // a character GBK lacks, and stays one.
      {"GBK range and question marks", record("1", "丂€", "女", "丂@?中文€\"?"),
       "1,丂€,https://space.bilibili.com/1,女,\"丂@?中文€\"\"?\"\r\n"},
  };
  for (const auto& row : rows_) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(rows("170001", "2", {row.record}),
              "170001,2,1,,,,," + row.row.substr(0, row.row.size() - 2) + ",,,\r\n");
  }
}

TEST(CsvRows, RecordsAreNumberedFromOneAndTheVideoAndPageAreGuardedToo) {
  // Numbers on the page start at 1 and follow the records' order.
  EXPECT_EQ(rows("170001", "3", {record("1", "a", "男", "x"), record("2", "b", "女", "y")}),
            "170001,3,1,,,,,1,a,https://space.bilibili.com/1,男,x,,,\r\n"
            "170001,3,2,,,,,2,b,https://space.bilibili.com/2,女,y,,,\r\n");
  // A video reference in none of the known forms goes into the request as
  // typed, and into the file the same way.
  EXPECT_EQ(rows("=cmd,1", "1", {record("1", "a", "男", "x")}),
            "\"'=cmd,1\",1,1,,,,,1,a,https://space.bilibili.com/1,男,x,,,\r\n");
  // An empty page gives no row at all.
  EXPECT_EQ(rows("170001", "1", {}), "");
}

// Each test gets a new temporary directory, and path names a file inside it.
class CsvFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(directory_.isValid()); }

  std::string path(const char* name) const {
    return directory_.filePath(QString::fromUtf8(name)).toStdString();
  }

  QTemporaryDir directory_;
};

TEST_F(CsvFileTest, ANewFileGetsTheMarkAndHeaderOnceThenRowsArePagesAppended) {
  const std::string name = path("评论.csv");
  // The byte-order mark and the header are written only when the file is created, not at each
  // page.
  CsvFile file(name);
  const std::vector<CommentRecord> page1 = {record("1", "a", "男", "x")};
  const std::vector<CommentRecord> page2 = {record("2", "b", "女", "y"), record("3", "c", "", "z")};
  ASSERT_EQ(file.appendPage(gbk("170001"), gbk("1"), page1), 0);
  ASSERT_EQ(file.appendPage(gbk("170001"), gbk("2"), page2), 0);
  EXPECT_EQ(readFile(name),
            std::string(kBom) + kHeader + rows("170001", "1", page1) + rows("170001", "2", page2));

  // A second file object on the same file (a later run) adds no second header.
  ASSERT_EQ(CsvFile(name).appendPage(gbk("170001"), gbk("3"), page1), 0);
  EXPECT_EQ(readFile(name), std::string(kBom) + kHeader + rows("170001", "1", page1) +
                                rows("170001", "2", page2) + rows("170001", "3", page1));
}

TEST_F(CsvFileTest, WhatAFileHoldsDecidesTheMarkAndHeader) {
  const std::vector<CommentRecord> page = {record("1", "a", "男", "x")};
  const std::string pageRows = rows("9", "1", page);
  const struct {
    const char* what;
    // The "(none)" marker leaves the file uncreated; any other text is written as the file's whole
    // content first.
    std::string before;  // "(none)": no file yet
    std::vector<CommentRecord> records;
    std::string after;
  } rows_[] = {
      {"no file", "(none)", page, kBom + std::string(kHeader) + pageRows},
      {"an empty file", "", page, kBom + std::string(kHeader) + pageRows},
      {"only the mark", kBom, page, kBom + std::string(kHeader) + pageRows},
      {"our own rows", kBom + std::string(kHeader), page, kBom + std::string(kHeader) + pageRows},
      {"an empty page, new file", "(none)", {}, kBom + std::string(kHeader)},
      {"an empty page, rows there", kBom + std::string(kHeader), {}, kBom + std::string(kHeader)},
  };
  int number = 0;
  for (const auto& row : rows_) {
    SCOPED_TRACE(row.what);
    // Each row uses its own file, f1.csv, f2.csv and so on, so no row sees another row's output.
    const std::string name = path(('f' + std::to_string(++number) + ".csv").c_str());
    if (row.before != "(none)") writeFile(name, row.before);
    EXPECT_EQ(CsvFile(name).appendPage(gbk("9"), gbk("1"), row.records), 0);
    EXPECT_EQ(readFile(name), row.after);
  }
}

// Python's csv module, the reader of record here, reads the file back.
TEST_F(CsvFileTest, PythonsCsvModuleReadsBackEveryFieldAsWritten) {
  const std::vector<CommentRecord> page = {
      record("101", "名,字", "男", "第一行\r\n第二行"),
      record("-102", "\"引号\"", "女", "=1+1"),
      record("103", "@人", "保密", "\r回车开头"),
      record("104", "丂€", "", "+\t-@,\"\n"),
      withDetails(record("105", "名?\"", "男", "=第一行\r\n?,第二行"),
                  {9007199254740993, 77, 78, 1700000000, 3, 0, "105", "名😀\"", "男",
                   "=第一行\n😀,第二行", "上海"}),
  };
  const std::string name = path("read-back.csv");
  // Times are local: a zone eight hours east of UTC, named without tzdata.
  ::setenv("TZ", "CST-8", 1);
  ::tzset();
  ASSERT_EQ(CsvFile(name).appendPage(gbk("170001"), gbk("7"), page), 0);
  // The first three bytes of the file are the byte-order mark.
  ASSERT_EQ(readFile(name).substr(0, 3), kBom);

  const std::vector<std::vector<std::string>> expected = {
      {"视频", "页", "序号", "评论ID", "根评论ID", "回复给", "发布时间", "账户ID", "账户名称",
       "空间地址", "性别", "评论内容", "点赞数", "回复数", "IP属地"},
      {"170001", "7", "1", "", "", "", "", "101", "名,字", "https://space.bilibili.com/101", "男",
       "第一行\r\n第二行", "", "", ""},
      {"170001", "7", "2", "", "", "", "", "'-102", "\"引号\"", "https://space.bilibili.com/-102",
       "女", "'=1+1", "", "", ""},
      {"170001", "7", "3", "", "", "", "", "103", "'@人", "https://space.bilibili.com/103", "保密",
       "'\r回车开头", "", "", ""},
      {"170001", "7", "4", "", "", "", "", "104", "丂€", "https://space.bilibili.com/104", "",
       "'+\t-@,\"\n", "", "", ""},
      {"170001", "7", "5", "9007199254740993", "77", "78", "2023-11-15 06:13:20", "105", "名😀\"",
       "https://space.bilibili.com/105", "男", "'=第一行\n😀,第二行", "3", "0", "上海"},
  };
  EXPECT_EQ(readWithPython(name), expected);
}

TEST_F(CsvFileTest, AFileRemovedBetweenTwoPagesIsReportedOnceThenStartedAnew) {
  const std::string name = path("removed.csv");
  CsvFile file(name);
  const std::vector<CommentRecord> page1 = {record("1", "a", "男", "x")};
  const std::vector<CommentRecord> page2 = {record("2", "b", "女", "y")};
  ASSERT_EQ(file.appendPage(gbk("5"), gbk("1"), page1), 0);
  ASSERT_EQ(::unlink(name.c_str()), 0);

  // The earlier pages went with the file: that is said, not papered over.
  EXPECT_EQ(file.appendPage(gbk("5"), gbk("2"), page2), ENOENT);
  EXPECT_FALSE(exists(name));
  // The same page again lands once, in a file of its own.
  ASSERT_EQ(file.appendPage(gbk("5"), gbk("2"), page2), 0);
  EXPECT_EQ(readFile(name), std::string(kBom) + kHeader + rows("5", "2", page2));
}

TEST_F(CsvFileTest, APathThatCannotBeWrittenIsRefusedAndTheCheckLeavesNoTrace) {
  // A FIFO that nothing reads from, so opening it for writing would block.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  const std::vector<CommentRecord> page = {record("1", "a", "", "")};
  const struct {
    std::string path;
    int error;
  } rows_[] = {
      {path("no-such-folder/a.csv"), ENOENT},
      {directory_.path().toStdString(), EISDIR},
      {"/dev/null", EINVAL},
      {path("fifo"), EINVAL},  // nobody reads it: refused at once, not waited on
      {"", ENOENT},
  };
  for (const auto& row : rows_) {
    SCOPED_TRACE(row.path);
    // checkWritable and appendPage return the same code for each path.
    EXPECT_EQ(CsvFile(row.path).checkWritable(), row.error);
    EXPECT_EQ(CsvFile(row.path).appendPage(gbk("1"), gbk("1"), page), row.error);
  }

  const std::string fresh = path("fresh.csv");
  // Checking a path that does not exist leaves no file there.
  EXPECT_EQ(CsvFile(fresh).checkWritable(), 0);
  EXPECT_FALSE(exists(fresh));
  const std::string ours = path("ours.csv");
  writeFile(ours, std::string(kBom) + kHeader + "1,1,1\r\n");
  // Checking a file that already holds our header leaves its bytes unchanged.
  EXPECT_EQ(CsvFile(ours).checkWritable(), 0);
  EXPECT_EQ(readFile(ours), std::string(kBom) + kHeader + "1,1,1\r\n");
}

TEST_F(CsvFileTest, AFileAnotherProgramHoldsLockedIsNotWaitedOn) {
  const std::string name = path("locked.csv");
  const std::string before = std::string(kBom) + kHeader;
  writeFile(name, before);
  const int other = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  // A second descriptor holds an exclusive flock, as another program would.
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  const std::vector<CommentRecord> page = {record("1", "a", "男", "x")};
  // appendPage gives up with EWOULDBLOCK without waiting and leaves the file as it was; once the
  // lock is released, the same page lands.
  EXPECT_EQ(CsvFile(name).appendPage(gbk("9"), gbk("1"), page), EWOULDBLOCK);
  EXPECT_EQ(readFile(name), before);
  ::close(other);
  EXPECT_EQ(CsvFile(name).appendPage(gbk("9"), gbk("1"), page), 0);
  EXPECT_EQ(readFile(name), before + rows("9", "1", page));
}

using Page = std::vector<CommentRecord>;

// A record with details, whose commentId is the number that decides whether the file already holds
// it.
CommentRecord comment(std::int64_t id, const char* message) {
  CommentRecord made = record(std::to_string(id).c_str(), "n", "男", message);
  made.details.emplace();
  made.details->commentId = id;
  made.details->accountId = std::to_string(id);
  made.details->message = message;
  return made;
}

// The comment IDs in a file's rows, as Python's csv module reads them, each
// with its video, page and number on the page.
std::vector<std::string> savedIds(const std::string& path) {
  std::vector<std::string> ids;
  const auto table = readWithPython(path);
  for (std::size_t i = 1; i < table.size(); ++i) {
    ids.push_back(table[i][0] + "/" + table[i][1] + "/" + table[i][2] + ":" + table[i][3]);
  }
  return ids;
}

TEST_F(CsvFileTest, ACommentTheFileHoldsForTheVideoIsNotWrittenAgainInThisRunOrALaterOne) {
  const std::string name = path("once.csv");
  CsvFile file(name);
  int leftOut = -1;
  // leftOut receives the number of records not written on this page.
  ASSERT_EQ(file.appendPage(gbk("5"), gbk("1"), Page{comment(11, "a"), comment(12, "b")}, &leftOut),
            0);
  EXPECT_EQ(leftOut, 0);
  // Comment 12 slid onto page 2; comment 14 stands twice on it.
  ASSERT_EQ(
      file.appendPage(gbk("5"), gbk("2"),
                      Page{comment(12, "b"), comment(13, "c"), comment(14, "d"), comment(14, "d")},
                      &leftOut),
      0);
  // Two are left out: 12, already saved from page 1, and the second 14.
  EXPECT_EQ(leftOut, 2);
  // A later run reads what the file holds; another video has IDs of its own.
  CsvFile later(name);
  ASSERT_EQ(
      later.appendPage(gbk("5"), gbk("3"), Page{comment(13, "c"), comment(15, "e")}, &leftOut), 0);
  // A new CsvFile on the same file learns the IDs already saved from the file itself, so 13 is
  // left out; IDs count per video, so 11 under video 6 is written.
  EXPECT_EQ(leftOut, 1);
  ASSERT_EQ(later.appendPage(gbk("6"), gbk("1"), Page{comment(11, "a")}, &leftOut), 0);
  EXPECT_EQ(leftOut, 0);
  // A page of nothing new writes nothing.
  const std::string before = readFile(name);
  ASSERT_EQ(later.appendPage(gbk("5"), gbk("4"), Page{comment(15, "e")}, &leftOut), 0);
  EXPECT_EQ(leftOut, 1);
  EXPECT_EQ(readFile(name), before);

  // Numbers on the page stay the listing's: a left-out record leaves a gap.
  EXPECT_EQ(savedIds(name), (std::vector<std::string>{"5/1/1:11", "5/1/2:12", "5/2/2:13",
                                                      "5/2/3:14", "5/3/2:15", "6/1/1:11"}));
  int error = -1;
  // Page 4 wrote nothing, so video 5 stays at highest page 3, with five rows: 11, 12, 13, 14 and
  // 15.
  const SavedVideo& saved = later.savedVideo(gbk("5"), error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(saved.highestPage, 3);
  EXPECT_EQ(saved.rows, 5);
}

TEST_F(CsvFileTest, AFileOfTheEarlierColumnsIsRefusedAndNotTouched) {
  const std::string earlier =
      std::string(kBom) +
      "视频,页,序号,账户ID,账户名称,空间地址,性别,评论内容\r\n5,1,1,1,a,u,男,x\r\n";
  // A header of the earlier eight columns, an unknown header and a file of one byte are all
  // refused alike.
  for (const std::string& before : {earlier, std::string("a,b\r\n"), std::string("x")}) {
    SCOPED_TRACE(before);
    const std::string name = path("earlier.csv");
    writeFile(name, before);
    EXPECT_EQ(CsvFile(name).checkWritable(), kOlderFormat);
    EXPECT_EQ(CsvFile(name).appendPage(gbk("5"), gbk("2"), Page{comment(1, "a")}), kOlderFormat);
    // A refused file is left byte for byte as it was.
    EXPECT_EQ(readFile(name), before);
  }
  EXPECT_EQ(utf8FromText(saveFailureReason(kOlderFormat)),
            "这个文件是旧版本的格式，请选择一个新文件");
}

TEST_F(CsvFileTest, AJournalLeftByAnInterruptedPageCutsTheFileBackBeforeAnythingElse) {
  const std::string whole = std::string(kBom) + kHeader + rows("5", "1", {comment(1, "a")});
  // A whole file plus the first 9 bytes of a page-2 row, as a write cut off partway leaves it.
  const std::string torn = whole + rows("5", "2", {comment(2, "b")}).substr(0, 9);
  const struct {
    const char* what;
    std::string journal;
    std::string after;  // before the next page lands
  } rows_[] = {
      {"a journal records the size before the torn page",
       "vendrake journal " + std::to_string(whole.size()) + "\n", whole},
      {"a journal cut short itself: no page was begun", "vendrake journal 1", torn},
  };
  for (const auto& row : rows_) {
    SCOPED_TRACE(row.what);
    const std::string name = path("journal.csv");
    writeFile(name, torn);
    writeFile(journalPath(name), row.journal);
    // Recovery runs on checkWritable too, not only before an append.
    EXPECT_EQ(CsvFile(name).checkWritable(), 0);
    EXPECT_EQ(readFile(name), row.after);
    EXPECT_FALSE(exists(journalPath(name)));
    // And the next append does the same when nothing checked first.
    writeFile(name, torn);
    writeFile(journalPath(name), row.journal);
    ASSERT_EQ(CsvFile(name).appendPage(gbk("5"), gbk("2"), Page{comment(3, "c")}), 0);
    // The new row follows whatever the recovery left, the torn tail included in the second case.
    EXPECT_EQ(readFile(name), row.after + rows("5", "2", {comment(3, "c")}));
    EXPECT_FALSE(exists(journalPath(name)));
  }
}

TEST(SaveFailureReason, NamesTheCommonCausesInTheUsersWords) {
  // The most common causes get messages of their own, and other codes fall back to strerror.
  EXPECT_EQ(saveFailureReason(ENOSPC), gbk("磁盘空间不足"));
  EXPECT_EQ(saveFailureReason(EROFS), gbk("那里是只读的"));
  EXPECT_EQ(saveFailureReason(EINVAL), gbk("那不是普通文件"));
  EXPECT_EQ(saveFailureReason(EIO), Text(std::strerror(EIO)));
  // saveFailureText gives the English form: its own words for EINVAL, strerror otherwise.
  EXPECT_EQ(saveFailureText(EINVAL), "not a regular file");
  EXPECT_EQ(saveFailureText(ENOSPC), std::strerror(ENOSPC));
}

// A small tmpfs of its own, so that a full and a read-only file system are
// real ones.
class SmallFileSystemTest : public CsvFileTest {
 protected:
  void SetUp() override {
    CsvFileTest::SetUp();
    // mount returns an empty string on success and otherwise says why; with no tmpfs of its own,
    // the test is skipped.
    if (const std::string why = small_.mount(directory_.path().toStdString()); !why.empty()) {
      GTEST_SKIP() << why;
    }
  }

  std::string inside(const char* name) const { return small_.inside(name); }
  void fill() const { small_.fill(); }

  SmallFileSystem small_;
};

TEST_F(SmallFileSystemTest, OnAFullDiskThePageIsCutBackAndLandsOnceThereIsRoom) {
  const std::string name = inside("full.csv");
  CsvFile file(name);
  const std::vector<CommentRecord> page1 = {record("1", "a", "男", "第一页")};
  ASSERT_EQ(file.appendPage(gbk("9"), gbk("1"), page1), 0);
  const std::string before = readFile(name);

  // Larger than the room left in the file's last block: part of it would fit.
  std::vector<CommentRecord> page2;
  for (int i = 0; i < 40; ++i) {
    page2.push_back(record(std::to_string(1000 + i).c_str(), "名字", "女",
                           (std::string(200, 'x') + ",\"长评论\"").c_str()));
  }
  fill();
  // ENOSPC is returned and the file is cut back to exactly what it held before the page.
  EXPECT_EQ(file.appendPage(gbk("9"), gbk("2"), page2), ENOSPC);
  EXPECT_EQ(readFile(name), before);

  // fill takes the room with a file named filler; removing it frees that room.
  ASSERT_EQ(::unlink(inside("filler").c_str()), 0);
  ASSERT_EQ(file.appendPage(gbk("9"), gbk("2"), page2), 0);
  // The retried page lands whole and only once.
  EXPECT_EQ(readFile(name), before + rows("9", "2", page2));
}

TEST_F(SmallFileSystemTest, AReadOnlyPlaceIsRefusedAndTheFileKept) {
  const std::string name = inside("kept.csv");
  CsvFile file(name);
  const std::vector<CommentRecord> page = {record("1", "a", "男", "x")};
  ASSERT_EQ(file.appendPage(gbk("9"), gbk("1"), page), 0);
  const std::string before = readFile(name);
  ASSERT_TRUE(small_.makeReadOnly()) << std::strerror(errno);

  // A read-only place gives EROFS for appending, for checking an existing file and for checking a
  // new one, and the file's bytes stay as they were.
  EXPECT_EQ(file.appendPage(gbk("9"), gbk("2"), page), EROFS);
  EXPECT_EQ(CsvFile(name).checkWritable(), EROFS);
  EXPECT_EQ(CsvFile(inside("new.csv")).checkWritable(), EROFS);
  EXPECT_EQ(readFile(name), before);
}

}  // namespace
}  // namespace vendrake
