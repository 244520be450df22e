#include "app/page_saver.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QShortcut>
#include <span>
#include <utility>

#include "app/busy_wait.h"
#include "app/login_session.h"
#include "app/main_window.h"
#include "app/widget_text.h"
#include "runtime/ascii.h"
#include "runtime/codepage.h"

namespace vendrake {
namespace {

QString chinese(const char* utf8) { return qStringFromText(gbk(utf8)); }

QString askWithSaveDialog(QWidget* parent, const QString& caption, const QString& suggestedName,
                          const QString& filter, bool confirmReplace) {
  return QFileDialog::getSaveFileName(
      parent, caption, suggestedName, filter, nullptr,
      confirmReplace ? QFileDialog::Options() : QFileDialog::DontConfirmOverwrite);
}

// The path as the file system takes it, and as the notes show it.
std::string localPath(const QString& name) { return QFile::encodeName(name).toStdString(); }
Text shownPath(const std::string& path) { return gbk(path); }

// The disk's work (the write and its flush to disk) takes as long as the disk
// takes: a slow or network disk must not freeze the window. The window waits
// for it all the same, so the page lands before it shows and pages land in
// the order of the presses; closing the window meanwhile ends the program
// only once the page has landed or been cut back.
int appendOffTheWindowThread(CsvFile& file, const Text& video, const Text& page,
                             std::span<const CommentRecord> records, int* leftOut) {
  int error = 0;
  runWhilePainting([&] { error = file.appendPage(video, page, records, leftOut); },
                   OnClose::endAfterWork);
  return error;
}

// After a failed append: what became of the page in the file.
Text whatTheFileHolds(const CsvFile& file) {
  static const Text notWritten = gbk("，本页没有写入 ");
  static const Text partLeft = gbk("，文件可能留有半页，请检查 ");
  return concatText(file.mayEndInPartOfPage() ? partLeft : notWritten, shownPath(file.path()));
}

// A piece of a suggested file name: the oid as requested may be anything
// typed, but never a folder.
QString namePart(const Text& text) {
  return qStringFromText(text).replace(QLatin1Char('/'), QLatin1Char('_'));
}

}  // namespace

PageSaver::PageSaver(MainWindow& window)
    : QObject(&window), window_(window), chooseFileName_(askWithSaveDialog) {
  auto* save = new QShortcut(QKeySequence::Save, &window);
  save->setContext(Qt::WindowShortcut);
  connect(save, &QShortcut::activated, this, &PageSaver::saveShownPage);

  QPlainTextEdit* box = window.outputBox();
  box->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(box, &QWidget::customContextMenuRequested, this, [this, box](const QPoint& position) {
    QMenu* menu = makeOutputBoxMenu();
    menu->exec(box->viewport()->mapToGlobal(position));
    delete menu;
  });
}

void PageSaver::setShownPage(const Text& video, const Text& page,
                             std::vector<CommentRecord> records) {
  shownVideo_ = video;
  shownPage_ = page;
  freeOffTheWindowThread(std::exchange(shownRecords_, std::move(records)));
}

std::optional<Text> PageSaver::appendListedPage(const Text& video, const Text& page,
                                                const std::vector<CommentRecord>& records,
                                                int* leftOut) {
  if (leftOut != nullptr) *leftOut = 0;
  if (!appendFile_ || records.empty()) return std::nullopt;
  const int error = appendOffTheWindowThread(*appendFile_, video, page, records, leftOut);
  if (error == 0) return std::nullopt;
  static const Text head = gbk("\r\n【保存失败：");
  static const Text tail = gbk("，页码不变。】");
  return concatText(head, saveFailureReason(error), whatTheFileHolds(*appendFile_), tail);
}

std::optional<PageSaver::SavedPages> PageSaver::savedPages(const Text& video) {
  if (!appendFile_) return std::nullopt;
  // A file of a million rows takes a moment to read: the window paints on.
  SavedPages saved;
  int error = 0;
  runWhilePainting(
      [&] {
        const SavedVideo& rows = appendFile_->savedVideo(video, error);
        saved = {rows.highestPage, rows.rows};
      },
      OnClose::endAfterWork);
  if (error != 0 || saved.rows == 0) return std::nullopt;
  return saved;
}

QMenu* PageSaver::makeOutputBoxMenu() {
  QMenu* menu = window_.outputBox()->createStandardContextMenu();
  menu->addSeparator();
  QAction* savePage = menu->addAction(chinese("保存本页…"), this, &PageSaver::saveShownPage);
  savePage->setShortcut(QKeySequence::Save);
  menu->addAction(chinese("每页追加保存到…"), this, &PageSaver::chooseAppendFile);
  window_.loginSession()->addMenuEntries(menu);
  if (!extraActions_.isEmpty()) {
    menu->addSeparator();
    menu->addActions(extraActions_);
  }
  return menu;
}

void PageSaver::saveShownPage() {
  const QString suggested =
      shownVideo_.empty()
          ? QStringLiteral("vendrake.txt")
          : QStringLiteral("vendrake-%1-p%2.txt").arg(namePart(shownVideo_), namePart(shownPage_));
  // A .csv name is only ever added to, so the dialog asks nothing about
  // replacing; whether to replace any other file is asked here.
  const QString name =
      chooseFileName_(&window_, chinese("保存本页（.csv 文件名：本页追加到该文件末尾）"), suggested,
                      chinese("文本文件 (*.txt);;CSV 文件，追加本页 (*.csv);;所有文件 (*)"), false);
  if (name.isEmpty()) return;
  const std::string path = localPath(name);
  const Text failureHead = concatText(gbk("本页没有保存到 "), shownPath(path), gbk("："));

  if (endsWithIgnoringAsciiCase(path, ".csv")) {
    CsvFile file(path);
    if (const int error =
            appendOffTheWindowThread(file, shownVideo_, shownPage_, shownRecords_, nullptr);
        error != 0) {
      const Text partLeft = file.mayEndInPartOfPage() ? whatTheFileHolds(file) : Text();
      showFailure(
          qStringFromText(concatText(failureHead, saveFailureReason(error), partLeft, gbk("。"))));
    }
    return;
  }
  if (QFileInfo::exists(name) && !confirmReplace(name)) return;

  // The text as the box shows it, characters outside GBK included.
  const QByteArray text = window_.outputBox()
                              ->toPlainText()
                              .replace(QLatin1Char('\n'), QStringLiteral("\r\n"))
                              .toUtf8();
  QString error;
  runWhilePainting(
      [&] {
        QSaveFile file(name);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
          error = file.errorString();
        }
      },
      OnClose::endAfterWork);
  if (!error.isNull()) showFailure(qStringFromText(failureHead) + error + chinese("。"));
}

bool PageSaver::confirmReplace(const QString& name) {
  QMessageBox box(QMessageBox::Question, chinese("保存本页"),
                  QFileInfo(name).fileName() + chinese(" 已经存在。要替换它吗？"),
                  QMessageBox::Yes | QMessageBox::No, &window_);
  box.setDefaultButton(QMessageBox::No);
  // The text quotes a file name; it must never be read as markup.
  box.setTextFormat(Qt::PlainText);
  return box.exec() == QMessageBox::Yes;
}

void PageSaver::chooseAppendFile() {
  const QString suggested =
      appendFile_           ? QFile::decodeName(QByteArray::fromStdString(appendFile_->path()))
      : shownVideo_.empty() ? QStringLiteral("vendrake.csv")
                            : QStringLiteral("vendrake-%1.csv").arg(namePart(shownVideo_));
  const QString name = chooseFileName_(&window_, chinese("每页追加保存到"), suggested,
                                       chinese("CSV 文件 (*.csv)"), false);
  if (name.isEmpty()) return;
  CsvFile file(localPath(name));
  if (const int error = file.checkWritable(); error != 0) {
    showFailure(qStringFromText(concatText(gbk("不能保存到 "), shownPath(file.path()), gbk("："),
                                           saveFailureReason(error), gbk("。"))));
    return;
  }
  appendFile_ = std::move(file);
}

void PageSaver::showFailure(const QString& text) {
  QMessageBox box(QMessageBox::Warning, chinese("保存失败"), text, QMessageBox::Ok, &window_);
  // The text quotes a file name; it must never be read as markup.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace vendrake
