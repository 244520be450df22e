/*
 * Tests the saver the main window drives through Ctrl+S and the output box's menu. Ctrl+S saves
 * the shown page: a .txt name gets the box's text after a replace question in a box, a .csv name
 * gets the page's records appended without a question. A file chosen from the menu receives every
 * listed page as it comes. The fixture shows a window, takes its PageSaver and swaps its file
 * dialog for a chooser that records each question and answers answer_. Modal boxes are answered by
 * a timer in boxesShownBy, which also collects their texts; files go to a QTemporaryDir removed
 * with the fixture.
 */
#include "app/page_saver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/widget_text.h"
#include "runtime/codepage.h"
#include "tests/app/csv_files.h"
#include "tests/support/text_print.h"

namespace vendrake {
namespace {

using ::testing::HasSubstr;

// Expected CSV contents are built from csvRows's bytes for the same video, page and records.
std::string rowsOf(const char* video, const char* page, const std::vector<CommentRecord>& records) {
  const ByteString bytes = csvRows(gbk(video), gbk(page), records);
  return std::string(bytes.data(), bytes.size());
}

// The text of every modal box that action shows, each answered with answer
// (OK where the box has no such button).
std::vector<QString> boxesShownBy(const std::function<void()>& action,
                                  QMessageBox::StandardButton answer = QMessageBox::Ok) {
  // Every 10 ms while action runs, a modal message box is answered; the timer fires inside the
  // box's own event loop, and stops when the function returns.
  std::vector<QString> texts;
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      texts.push_back(box->text());
      // A box lacking the asked button is accepted instead, so no box can hang the test.
      if (QAbstractButton* button = box->button(answer)) {
        button->click();
      } else {
        box->accept();
      }
    }
  });
  watcher.start(10);
  action();
  return texts;
}

class PageSaverTest : public ::testing::Test {
 protected:
  // One file dialog question as the chooser received it.
  struct Asked {
    QString caption;
    QString suggestedName;
    bool confirmReplace;
  };

  void SetUp() override {
    ASSERT_TRUE(directory_.isValid());
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
    saver_ = window_.pageSaver();
    ASSERT_NE(saver_, nullptr);
    saver_->setFileNameChooser([this](QWidget* parent, const QString& caption,
                                      const QString& suggested, const QString&, bool confirm) {
      EXPECT_EQ(parent, &window_);
      asked_.push_back({caption, suggested, confirm});
      return answer_;
    });
  }

  std::string path(const char* name) const {
    return directory_.filePath(QString::fromUtf8(name)).toStdString();
  }

  // A box shown before may have left the window inactive.
  void pressCtrlS() {
    // Ctrl+S must reach the window's focused control, which needs the window active again.
    window_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    QTest::keyClick(focused, Qt::Key_S, Qt::ControlModifier);
  }

  QTemporaryDir directory_;
  MainWindow window_;
  PageSaver* saver_ = nullptr;
  std::vector<Asked> asked_;
  QString answer_;
  // A multi-line comment and one starting with "=" are written as records in the CSV checks.
  const std::vector<CommentRecord> records_ = {
      {gbk("11"), gbk("甲"), gbk("男"), gbk("第一行\r\n第二行")},
      {gbk("12"), gbk("乙"), gbk("女"), gbk("=1+1")},
  };
};

TEST_F(PageSaverTest, CtrlSWritesTheBoxTextAsShownUnderTheSuggestedNameOnceReplacingIsAgreed) {
  saver_->setShownPage(gbk("170001"), gbk("2"), records_);
  // A character GBK lacks, typed into the box by the user, is saved as shown.
  window_.outputBox()->setPlainText(QString::fromUtf8("B站评论搜索如下：\n1、 甲\n😀 end"));
  const std::string name = path("page.txt");
  const std::string older = "an older, longer file that is replaced whole";
  // A longer older file shows that the replacement leaves none of its bytes behind.
  std::ofstream(name, std::ios::binary) << older;
  answer_ = QString::fromStdString(name);

  // Answering No to the replace question keeps the older file; the question names the file.
  std::vector<QString> boxes = boxesShownBy([&] { pressCtrlS(); }, QMessageBox::No);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_THAT(boxes[0].toStdString(), HasSubstr("page.txt"));
  EXPECT_EQ(readFile(name), older);

  boxes = boxesShownBy([&] { pressCtrlS(); }, QMessageBox::Yes);
  EXPECT_EQ(boxes.size(), 1u);
  // Replaced whole: the box's text in UTF-8, emoji included, with CRLF line ends.
  EXPECT_EQ(readFile(name), "B站评论搜索如下：\r\n1、 甲\r\n😀 end");
  ASSERT_EQ(asked_.size(), 2u);
  // The suggested name holds the shown video and page numbers.
  EXPECT_EQ(asked_[0].suggestedName, QStringLiteral("vendrake-170001-p2.txt"));
  // The dialog itself never asks about replacing: a .csv name is only added to.
  EXPECT_FALSE(asked_[0].confirmReplace);
  // The caption tells the user that a .csv name is appended to ("追加").
  EXPECT_THAT(asked_[0].caption.toStdString(), HasSubstr(".csv"));
  EXPECT_THAT(asked_[0].caption.toStdString(), HasSubstr("追加"));
}

TEST_F(PageSaverTest, CtrlSWithACsvNameAddsTheShownPagesRecordsAskingNothing) {
  saver_->setShownPage(gbk("170001"), gbk("2"), records_);
  const std::string name = path("pages.CSV");
  answer_ = QString::fromStdString(name);
  EXPECT_TRUE(boxesShownBy([&] { pressCtrlS(); }).empty());
  // A new .csv file gets the BOM and the header once, then the rows.
  EXPECT_EQ(readFile(name), kBom + std::string(kHeader) + rowsOf("170001", "2", records_));
  // A second save adds only rows, no second header.
  EXPECT_TRUE(boxesShownBy([&] { pressCtrlS(); }).empty());
  EXPECT_EQ(readFile(name), kBom + std::string(kHeader) + rowsOf("170001", "2", records_) +
                                rowsOf("170001", "2", records_));
}

// A slow disk must not freeze the window: while a save is on its way to the
// disk, events posted before it are handled.
TEST_F(PageSaverTest, TheWindowGoesOnHandlingEventsWhileASaveIsWritten) {
  saver_->setShownPage(gbk("170001"), gbk("2"), records_);
  // The listed-page row appends to this file.
  saver_->setAppendFile(CsvFile(path("every-page.csv")));
  writeProperty(window_.outputBox(), gbk("shown"));
  const struct {
    const char* what;
    const char* answer;
    std::function<void()> save;
  } rows[] = {
      {"a listed page", "",
       [&] { EXPECT_EQ(saver_->appendListedPage(gbk("5"), gbk("1"), records_), std::nullopt); }},
      {"Ctrl+S, a .csv name", "shown.csv", [&] { saver_->saveShownPage(); }},
      {"Ctrl+S, a .txt name", "shown.txt", [&] { saver_->saveShownPage(); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    answer_ = QString::fromStdString(path(row.answer));
    bool handled = false;
    // Posted before the save starts; it has run when the save returns only if events were handled
    // during the write.
    QTimer::singleShot(0, [&] { handled = true; });
    row.save();
    EXPECT_TRUE(handled);
    // Leftover events are handled before the next row.
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(readFile(path("every-page.csv")),
            kBom + std::string(kHeader) + rowsOf("5", "1", records_));
  EXPECT_EQ(readFile(path("shown.csv")),
            kBom + std::string(kHeader) + rowsOf("170001", "2", records_));
  EXPECT_EQ(readFile(path("shown.txt")), "shown");
}

TEST_F(PageSaverTest, AFailedOrCancelledSaveChangesNothingButSaysWhyItFailed) {
  saver_->setShownPage(gbk("170001"), gbk("2"), records_);
  writeProperty(window_.outputBox(), gbk("shown"));
  const struct {
    const char* name;
    const char* reason;
  } rows[] = {
      {"missing/page.txt", "missing/page.txt"},
      {"missing/page.csv", "文件或它所在的文件夹不存在"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    answer_ = QString::fromStdString(path(row.name));
    const std::vector<QString> boxes = boxesShownBy([&] { pressCtrlS(); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_THAT(boxes[0].toStdString(), HasSubstr(row.reason));
    EXPECT_THAT(boxes[0].toStdString(), HasSubstr(path(row.name)));
  }
  // Cancelling shows nothing and changes nothing; the empty folder shows that neither failed save
  // created anything.
  answer_.clear();
  EXPECT_TRUE(boxesShownBy([&] { pressCtrlS(); }).empty());
  EXPECT_EQ(readProperty(window_.outputBox()), gbk("shown"));
  EXPECT_EQ(QDir(directory_.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
            QStringList());
}

TEST_F(PageSaverTest, TheOutputBoxsMenuHoldsItsEditingEntriesAndBothSaveEntries) {
  QPlainTextEdit* box = window_.outputBox();
  QStringList entries;
  // The zero timer runs inside the menu's own loop, collects its entries and closes it.
  QTimer::singleShot(0, [&] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      for (const QAction* action : menu->actions()) {
        // Standard entries are known by object name, the save entries by their text.
        entries << (action->objectName().isEmpty() ? action->text() : action->objectName());
      }
      menu->close();
    }
  });
  const QPoint at(20, 20);
  // A context menu request on the viewport, where a right click lands.
  QContextMenuEvent click(QContextMenuEvent::Mouse, at, box->viewport()->mapToGlobal(at));
  QApplication::sendEvent(box->viewport(), &click);
  for (const char* entry : {"edit-copy", "select-all", "保存本页…", "每页追加保存到…"}) {
    EXPECT_TRUE(entries.contains(QString::fromUtf8(entry)))
        << entry << " in " << entries.join(u'|').toStdString();
  }
}

TEST_F(PageSaverTest, TheMenuChoosesTheFileEveryPageIsAppendedTo) {
  // The caller owns the returned menu.
  std::unique_ptr<QMenu> menu(saver_->makeOutputBoxMenu());
  QAction* choose = nullptr;
  for (QAction* action : menu->actions()) {
    if (action->text() == QString::fromUtf8("每页追加保存到…")) choose = action;
  }
  ASSERT_NE(choose, nullptr);

  const std::string name = path("every-page.csv");
  answer_ = QString::fromStdString(name);
  // Choosing a new .csv name asks nothing further and makes it the append file.
  EXPECT_TRUE(boxesShownBy([&] { choose->trigger(); }).empty());
  ASSERT_TRUE(saver_->appendFile().has_value());
  EXPECT_EQ(saver_->appendFile()->path(), name);
  ASSERT_EQ(asked_.size(), 1u);
  // With no file chosen yet the suggestion is a plain name; later it is the file chosen before.
  EXPECT_EQ(asked_[0].suggestedName, QStringLiteral("vendrake.csv"));
  // The file is added to, never replaced: nothing to confirm.
  EXPECT_FALSE(asked_[0].confirmReplace);

  // A folder is refused, and the file chosen before stays.
  answer_ = directory_.path();
  // Pointing the chooser at a folder gets one refusal box.
  const std::vector<QString> boxes = boxesShownBy([&] { choose->trigger(); });
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_THAT(boxes[0].toStdString(), HasSubstr("那是一个文件夹"));
  EXPECT_EQ(saver_->appendFile()->path(), name);
  EXPECT_EQ(asked_[1].suggestedName, QString::fromStdString(name));

  // So is a file of the earlier columns, which is left as it was.
  const std::string earlier = path("earlier.csv");
  // An older layout with eight columns, fewer than the header now written.
  const std::string before =
      std::string(kBom) +
      "视频,页,序号,账户ID,账户名称,空间地址,性别,评论内容\r\n1,1,1,1,a,u,男,x\r\n";
  std::ofstream(earlier, std::ios::binary) << before;
  answer_ = QString::fromStdString(earlier);
  const std::vector<QString> refused = boxesShownBy([&] { choose->trigger(); });
  ASSERT_EQ(refused.size(), 1u);
  // The refusal names the path; the old file stays untouched and the file chosen before stays.
  EXPECT_EQ(refused[0].toStdString(),
            "不能保存到 " + earlier + "：这个文件是旧版本的格式，请选择一个新文件。");
  EXPECT_EQ(saver_->appendFile()->path(), name);
  EXPECT_EQ(readFile(earlier), before);
}

TEST_F(PageSaverTest, AListedPageIsAppendedOrTheNoteSaysWhyNot) {
  const std::string good = path("good.csv");
  // With no append file set, a listed page is not written and no note comes back.
  EXPECT_EQ(saver_->appendListedPage(gbk("5"), gbk("1"), records_), std::nullopt);

  saver_->setAppendFile(CsvFile(good));
  EXPECT_EQ(saver_->appendListedPage(gbk("5"), gbk("1"), records_), std::nullopt);
  // An empty page adds no rows: the file holds only page 1.
  EXPECT_EQ(saver_->appendListedPage(gbk("5"), gbk("2"), {}), std::nullopt);
  EXPECT_EQ(readFile(good), kBom + std::string(kHeader) + rowsOf("5", "1", records_));

  const std::string bad = path("missing/评论.csv");
  saver_->setAppendFile(CsvFile(bad));
  // The note starts with CRLF and names the path, telling that the page was not written and the
  // page number stays.
  EXPECT_EQ(
      saver_->appendListedPage(gbk("5"), gbk("2"), records_),
      gbk(("\r\n【保存失败：文件或它所在的文件夹不存在，本页没有写入 " + bad + "，页码不变。】")
              .c_str()));
}

// The page then stays on screen with its number kept, so the user would
// collect it again into a file that already holds part of it.
TEST_F(PageSaverTest, AnAppendThatCannotBeCutBackSaysTheFileMayHoldHalfAPage) {
  // The file starts as a fresh CSV: BOM and header.
  const std::string before = kBom + std::string(kHeader);
  {
    // Ten bytes of room: the append writes ten bytes of rows, fails with EFBIG, and the seal stops
    // cutting them off.
    const FileThatCannotBeCutBack file(before, 10);
    saver_->setAppendFile(CsvFile(file.path()));
    EXPECT_EQ(
        saver_->appendListedPage(gbk("5"), gbk("1"), records_),
        concatText(gbk("\r\n【保存失败："), saveFailureReason(EFBIG),
                   gbk(("，文件可能留有半页，请检查 " + file.path() + "，页码不变。】").c_str())));
    // Those ten bytes stay behind, which is why the note says the file may hold half a page.
    EXPECT_EQ(readFile(file.path()).size(), before.size() + 10);
  }
  {
    const FileThatCannotBeCutBack file(before, 10);
    // Ctrl+S takes the file by a .csv name: a link to it.
    const std::string name = path("half.csv");
    // The link gives the sealed file a .csv name that the saver appends to.
    ASSERT_EQ(::symlink(file.path().c_str(), name.c_str()), 0);
    saver_->setShownPage(gbk("5"), gbk("1"), records_);
    answer_ = QString::fromStdString(name);
    const std::vector<QString> boxes = boxesShownBy([&] { pressCtrlS(); });
    ASSERT_EQ(boxes.size(), 1u);
    // The box names the link, not the file behind it, in both places.
    EXPECT_EQ(boxes[0],
              qStringFromText(concatText(
                  gbk(("本页没有保存到 " + name + "：").c_str()), saveFailureReason(EFBIG),
                  gbk(("，文件可能留有半页，请检查 " + name + "。").c_str()))));
  }
}

}  // namespace
}  // namespace vendrake
