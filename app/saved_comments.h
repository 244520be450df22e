#pragma once

// What a save file already holds of one video: the comment IDs (so that no
// comment is written twice), the highest page (so that a new collection goes
// on after it) and the number of rows. Read in one pass of fixed-size reads
// that keeps nothing but these, so a file of a million rows costs the set of
// its IDs and well under a second.
//
//   const SaveFileScan scan = scanSaveFile("comments.csv", csvCell("170001"));
//   if (scan.format == SaveFileFormat::older) ... refuse the file

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

namespace vendrake {

enum class SaveFileFormat {
  // No file, an empty one, or one holding only the byte-order mark.
  none,
  // Its first row is the header this program writes.
  current,
  // Its first row is another (an earlier program's header, or not ours).
  older,
};

struct SavedVideo {
  std::unordered_set<std::int64_t> commentIds;
  int highestPage = 0;
  std::int64_t rows = 0;
};

struct SaveFileScan {
  SaveFileFormat format = SaveFileFormat::none;
  // 0, or the errno of a file that exists but could not be read (the rest
  // is then as far as it was read).
  int error = 0;
  SavedVideo video;
};

// The header row the file starts with after its byte-order mark: UTF-8,
// ending in CR LF.
std::string_view csvHeaderRow();

// Reads the file at path. videoCell is the video's first cell as the
// writer writes it (csvCell of the video): only rows whose first cell is
// exactly that count. A file of another format is not read past its header,
// nor is any file with headerOnly.
SaveFileScan scanSaveFile(const std::string& path, std::string_view videoCell,
                          bool headerOnly = false);

}  // namespace vendrake
