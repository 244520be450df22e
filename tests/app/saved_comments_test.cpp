/*
 * Checks scanSaveFile, which reads an existing CSV save file and reports its format, an error code
 * and, for one video, its rows, highest page and comment IDs. A file of several megabytes is built
 * with csvRows and scanned for three videos. Each result is compared with what Python's csv
 * module, run as a child process, reads from the same bytes. A second test fixes which first rows
 * mark the current format, an older one, or none.
 */
#include "app/saved_comments.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "app/csv_file.h"
#include "runtime/codepage.h"

namespace vendrake {
namespace {

// UTF-8 byte-order mark; only a file that starts with it and then the header row scans as the
// current format.
constexpr char kBom[] = "\xef\xbb\xbf";

// What Python's csv module finds for video in the file: its IDs, highest
// page and rows.
SavedVideo readWithPython(const std::string& path, const std::string& video) {
  // The script skips the header row and keeps rows whose first cell equals video exactly. It
  // collects their page numbers, and their non-empty fourth cells as IDs. pages starts as [0], so
  // a video with no rows reports highest page 0.
  QProcess python;
  python.start(QStringLiteral("python3"),
               {QStringLiteral("-c"),
                QStringLiteral("import csv, json, sys\n"
                               "ids, pages, rows = set(), [0], 0\n"
                               "with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:\n"
                               "    for row in list(csv.reader(f))[1:]:\n"
                               "        if row[0] != sys.argv[2]: continue\n"
                               "        rows += 1\n"
                               "        pages.append(int(row[1]))\n"
                               "        if row[3]: ids.add(int(row[3]))\n"
                               "print(json.dumps([sorted(ids), max(pages), rows]))\n"),
                QString::fromStdString(path), QString::fromStdString(video)});
  SavedVideo saved;
  // The child gets one minute. On a timeout or a non-zero exit the test fails and an empty
  // SavedVideo is returned.
  if (!python.waitForFinished(60000) || python.exitCode() != 0) {
    ADD_FAILURE() << "python3 could not read " << path << ": "
                  << python.readAllStandardError().toStdString();
    return saved;
  }
  const QJsonArray answer = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
  for (const QJsonValue& id : answer[0].toArray()) {
    // JSON numbers arrive as doubles; the IDs here stay far below 2^53, so the cast back is exact.
    saved.commentIds.insert(static_cast<std::int64_t>(id.toDouble()));
  }
  saved.highestPage = answer[1].toInt();
  saved.rows = answer[2].toInt();
  return saved;
}

TEST(SavedCommentsTest, AScanFindsWhatPythonsCsvModuleFindsAcrossEveryReadBoundary) {
  QTemporaryDir directory;
  ASSERT_TRUE(directory.isValid());
  const std::string path = directory.filePath(QStringLiteral("saved.csv")).toStdString();
  // Rows of two videos (one whose cell must be quoted and guarded), rows
  // without an ID, and messages whose quotes, commas and line breaks fall on
  // every offset of the reads.
  std::vector<CommentRecord> page;
  std::string contents = std::string(kBom) + std::string(csvHeaderRow());
  std::int64_t id = 1000;
  // Pages are appended until the file passes 3 MiB, so rows straddle whatever read size the scan
  // uses. Each page writes 20 records for each of the three videos.
  for (int pageNumber = 1; contents.size() < 3 * 1024 * 1024; ++pageNumber) {
    // "17000" is a prefix of "170001", so a scan that matched the start of a cell instead of the
    // whole cell would count wrong rows.
    for (const char* video : {"170001", "=1,\"2\"", "17000"}) {
      std::vector<CommentRecord> records;
      for (int i = 0; i < 20; ++i) {
        CommentRecord record{gbk("1"), gbk("名"), gbk("男"), gbk("x")};
        // When id + i is a multiple of 7 the record has no details, and its row carries no ID. The
        // other records get messages whose length and run of quotes vary with id % 97 and id % 13.
        // This shifts their commas, quotes and line breaks across byte offsets.
        if ((id + i) % 7 != 0) {
          record.details.emplace();
          record.details->commentId = id;
          record.details->message = std::string(static_cast<std::size_t>(id % 97), 'm') +
                                    ",\"\r\n\"" +
                                    std::string(static_cast<std::size_t>(id % 13), '"') + "\n,";
        }
        ++id;
        records.push_back(std::move(record));
      }
      const ByteString rows = csvRows(gbk(video), gbk(std::to_string(pageNumber)), records);
      contents.append(rows.data(), rows.size());
    }
  }
  std::ofstream(path, std::ios::binary) << contents;

  // The guarded video's cell reads back with its guard.
  const std::pair<const char*, const char*> videos[] = {
      {"170001", "170001"}, {"=1,\"2\"", "'=1,\"2\""}, {"9", "9"}};
  for (const auto& [video, asRead] : videos) {
    SCOPED_TRACE(video);
    // The video is passed as csvCell renders it, with its guard and quoting.
    const SaveFileScan scan = scanSaveFile(path, csvCell(video));
    EXPECT_EQ(scan.format, SaveFileFormat::current);
    EXPECT_EQ(scan.error, 0);
    const SavedVideo expected = readWithPython(path, asRead);
    EXPECT_EQ(scan.video.rows, expected.rows);
    EXPECT_EQ(scan.video.highestPage, expected.highestPage);
    EXPECT_TRUE(scan.video.commentIds == expected.commentIds);
  }
  // Confirms the guarded video really has rows on Python's side, so its comparisons above could
  // not pass with both sides finding nothing.
  EXPECT_GT(readWithPython(path, "'=1,\"2\"").rows, 1000);
}

// Each row writes its contents to its own file and scans that file for video "1"; only the
// reported format is checked. A file with the mark and our header is current. The same header
// without the mark, the earlier header, or any other line counts as older. No file, an empty file
// or a bare mark give none.
TEST(SavedCommentsTest, TheFirstRowDecidesTheFormat) {
  QTemporaryDir directory;
  ASSERT_TRUE(directory.isValid());
  const std::string header(csvHeaderRow());
  const struct {
    const char* what;
    std::string contents;  // "(none)": no file
    SaveFileFormat format;
  } rows[] = {
      {"no file", "(none)", SaveFileFormat::none},
      {"empty", "", SaveFileFormat::none},
      {"only the mark", kBom, SaveFileFormat::none},
      {"our header", kBom + header, SaveFileFormat::current},
      {"our header without the mark", header, SaveFileFormat::older},
      {"the earlier header",
       std::string(kBom) + "视频,页,序号,账户ID,账户名称,空间地址,性别,评论内容\r\n",
       SaveFileFormat::older},
      {"a short line", "a,b\r\n", SaveFileFormat::older},
  };
  // Files are numbered so no row reads another row's file.
  int number = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path =
        directory.filePath(QString::number(++number) + QStringLiteral(".csv")).toStdString();
    // The "(none)" row writes nothing, so its path does not exist when scanned.
    if (std::string(row.contents) != "(none)")
      std::ofstream(path, std::ios::binary) << row.contents;
    EXPECT_EQ(scanSaveFile(path, "1").format, row.format);
  }
}

}  // namespace
}  // namespace vendrake
