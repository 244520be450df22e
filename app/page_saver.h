#pragma once

// Saving what the window collected, without a control of its own: Ctrl+S and
// the output box's context menu save the page shown, and a CSV file chosen at
// start (--save) or from that menu takes every listed page.
//
//   window.pageSaver()->setAppendFile(CsvFile("comments.csv"));
//   if (std::optional<Text> note = saver.appendListedPage(video, page, records)) {
//     // show the listing with *note after it, and keep the page number
//   }
//   saver.setShownPage(video, page, std::move(records));  // for Ctrl+S

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "app/comment_record.h"
#include "app/csv_file.h"
#include "runtime/text.h"

class QAction;
class QMenu;
class QWidget;

namespace vendrake {

class MainWindow;

class PageSaver : public QObject {
  Q_OBJECT

 public:
  // Installs Ctrl+S and the context menu entries on window, whose child it
  // becomes.
  explicit PageSaver(MainWindow& window);

  // Asks the user for the name of a file to save to: a dialog with caption,
  // the suggested name and the file-type filter; whether replacing an
  // existing file needs the user's yes. An empty name means no save.
  using FileNameChooser =
      std::function<QString(QWidget* parent, const QString& caption, const QString& suggestedName,
                            const QString& filter, bool confirmReplace)>;
  // A save dialog by default.
  void setFileNameChooser(FileNameChooser chooser) { chooseFileName_ = std::move(chooser); }

  // The file every listed page is appended to; none until one is chosen.
  const std::optional<CsvFile>& appendFile() const { return appendFile_; }
  void setAppendFile(std::optional<CsvFile> file) { appendFile_ = std::move(file); }

  // What the page flow tells about the page it shows: the video (the oid as
  // requested) and page number, and the records it lists (none for a page
  // that failed). Ctrl+S saves this page.
  void setShownPage(const Text& video, const Text& page, std::vector<CommentRecord> records);

  // For a page that lists records, before the listing shows: appends them to
  // the append file, if there is one, on a worker thread while the window
  // paints (call it on the window's thread). Returns the note that goes after
  // the listing's closing note when that failed (the page is then to be
  // kept), else nothing.
  // leftOut, when given, receives how many records the file held already.
  std::optional<Text> appendListedPage(const Text& video, const Text& page,
                                       const std::vector<CommentRecord>& records,
                                       int* leftOut = nullptr);

  // What the append file holds of video: its highest page and its rows;
  // none without an append file, or when it holds nothing of the video.
  struct SavedPages {
    int highestPage = 0;
    std::int64_t rows = 0;
  };
  std::optional<SavedPages> savedPages(const Text& video);

  // Entries the window adds to the output box's menu, after the saving ones.
  void setExtraMenuActions(QList<QAction*> actions) { extraActions_ = std::move(actions); }

  // The output box's context menu: its usual editing entries, then
  // "保存本页…" and "每页追加保存到…". The caller owns it.
  QMenu* makeOutputBoxMenu();

  // Ctrl+S: asks for a name and saves the page shown. A name ending in .csv
  // adds its records to that file as every-page saving does, asking nothing
  // about replacing it; any other name gets the output box's text as shown
  // (UTF-8, CR LF), replacing an existing file once the user agrees and only
  // once the whole text is on disk. The disk's work runs off the window's
  // thread. A failure shows a box with the reason and changes nothing else.
  void saveShownPage();
  // Asks for the CSV file that every listed page is appended to from now on.
  // One that cannot be written is refused with a box, keeping the old one.
  void chooseAppendFile();

 private:
  void showFailure(const QString& text);
  // Asks whether the existing file name may be replaced.
  bool confirmReplace(const QString& name);

  MainWindow& window_;
  FileNameChooser chooseFileName_;
  std::optional<CsvFile> appendFile_;
  QList<QAction*> extraActions_;
  Text shownVideo_;
  Text shownPage_;
  std::vector<CommentRecord> shownRecords_;
};

}  // namespace vendrake
