#pragma once

// Whole pages in the save file, whatever happens: before a page is appended,
// the file's size goes into a small journal beside it, on disk; once the page
// is on disk the journal goes. A journal found later (the program was killed,
// crashed or lost its power in between) means the file may end in part of a
// page: it is cut back to the recorded size before anything else reads or
// writes it. SIGTERM and SIGINT are held while a page is written.
//
//   if (int error = recoverInterruptedAppend(path)) ...
//   if (int error = beginAppend(path, sizeBefore)) ...  // write and flush the page
//   endAppend(path);

#include <sys/types.h>

#include <string>

namespace vendrake {

// The journal of the file at path.
std::string journalPath(const std::string& path);

// Cuts the file back to the size its journal records and removes the journal.
// A journal that is cut short itself was never finished, so no page was
// begun: it is only removed. 0, or the errno of a failure (the journal then
// stays for the next try).
int recoverInterruptedAppend(const std::string& path);

// Records sizeBefore in the journal and makes it (and its name in the folder)
// reach the disk. 0, or the errno of a failure: then no page may be written.
int beginAppend(const std::string& path, off_t sizeBefore);

// Removes the journal once the page is on disk. 0, or the errno of a failure.
int endAppend(const std::string& path);

// From now on SIGTERM and SIGINT end the program at once, as they would
// anyway, except while a WriteGuard lives: then they end it when the last
// guard ends, so no write is cut in the middle.
void holdTerminationDuringWrites();

class WriteGuard {
 public:
  WriteGuard();
  ~WriteGuard();
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;
};

}  // namespace vendrake
