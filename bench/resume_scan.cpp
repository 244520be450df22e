// The scan a collection runs before it resumes, over a save file of a million
// rows: how long it takes and how much memory it holds at its peak.
//
//   vendrake_resume_scan make FILE     writes 1,000,000 rows of one video
//   vendrake_resume_scan scan FILE     reads them back as a resume does
//
// bench/resume_scan runs both and Python's csv module on the same file.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/csv_file.h"
#include "app/saved_comments.h"
#include "runtime/codepage.h"

namespace {

constexpr int kRows = 1000000;
constexpr int kPageSize = 20;

long peakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int make(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "\xef\xbb\xbf" << vendrake::csvHeaderRow();
  for (int page = 1; (page - 1) * kPageSize < kRows; ++page) {
    std::vector<vendrake::CommentRecord> records;
    for (int i = 0; i < kPageSize; ++i) {
      vendrake::CommentRecord record{vendrake::gbk("12345678"), vendrake::gbk("某位用户"),
                                     vendrake::gbk("保密"), vendrake::gbk("x")};
      auto& details = record.details.emplace();
      details.commentId = 100000000000LL + (page - 1) * kPageSize + i;
      details.rootId = i % 3 == 0 ? 0 : details.commentId - 1;
      details.parentId = details.rootId;
      details.time = 1700000000 + page;
      details.accountId = "12345678";
      details.accountName = "某位用户";
      details.sex = "保密";
      // Comments of the usual length, some with line breaks, commas and quotes.
      details.message = "这条评论说得很好，值得一看。" +
                        std::string(i % 4 == 0 ? "\n第二行，\"引用\"" : "") + "😀";
      details.likes = i;
      details.location = "上海";
      records.push_back(std::move(record));
    }
    const vendrake::ByteString rows =
        vendrake::csvRows(vendrake::Text("170001"), vendrake::toText(page), records);
    out.write(rows.data(), static_cast<std::streamsize>(rows.size()));
  }
  return out ? 0 : 1;
}

int scan(const std::string& path) {
  const long before = peakKilobytes();
  const auto start = std::chrono::steady_clock::now();
  const vendrake::SaveFileScan result = vendrake::scanSaveFile(path, vendrake::csvCell("170001"));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("vendrake: %lld rows, %zu IDs, last page %d: %.3f s, peak %ld MiB (%ld MiB before)\n",
              static_cast<long long>(result.video.rows), result.video.commentIds.size(),
              result.video.highestPage, seconds, peakKilobytes() / 1024, before / 1024);
  return result.error;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc == 3 && std::string(argv[1]) == "make") return make(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "scan") return scan(argv[2]);
  std::fputs("usage: vendrake_resume_scan make|scan FILE\n", stderr);
  return 2;
}
