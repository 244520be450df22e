#include "app/page_saver.h"

#include <QAction>
#include <QFileDialog>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QShortcut>
#include <utility>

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
  shownRecords_ = std::move(records);
}

std::optional<Text> PageSaver::appendListedPage(const Text& video, const Text& page,
                                                const std::vector<CommentRecord>& records) {
  if (!appendFile_ || records.empty()) return std::nullopt;
  const int error = appendFile_->appendPage(video, page, records);
  if (error == 0) return std::nullopt;
  static const Text head = gbk("\r\n【保存失败：");
  static const Text middle = gbk("，本页没有写入 ");
  static const Text tail = gbk("，页码不变。】");
  return concatText(head, saveFailureReason(error), middle, shownPath(appendFile_->path()), tail);
}

QMenu* PageSaver::makeOutputBoxMenu() {
  QMenu* menu = window_.outputBox()->createStandardContextMenu();
  menu->addSeparator();
  QAction* savePage = menu->addAction(chinese("保存本页…"), this, &PageSaver::saveShownPage);
  savePage->setShortcut(QKeySequence::Save);
  menu->addAction(chinese("每页追加保存到…"), this, &PageSaver::chooseAppendFile);
  window_.loginSession()->addMenuEntries(menu);
  return menu;
}

void PageSaver::saveShownPage() {
  const QString suggested =
      shownVideo_.empty()
          ? QStringLiteral("vendrake.txt")
          : QStringLiteral("vendrake-%1-p%2.txt").arg(namePart(shownVideo_), namePart(shownPage_));
  const QString name =
      chooseFileName_(&window_, chinese("保存本页"), suggested,
                      chinese("文本文件 (*.txt);;CSV 文件 (*.csv);;所有文件 (*)"), true);
  if (name.isEmpty()) return;
  const std::string path = localPath(name);

  if (endsWithIgnoringAsciiCase(path, ".csv")) {
    CsvFile file(path);
    if (const int error = file.appendPage(shownVideo_, shownPage_, shownRecords_); error != 0) {
      showFailure(qStringFromText(concatText(gbk("本页没有保存到 "), shownPath(path), gbk("："),
                                             saveFailureReason(error), gbk("。"))));
    }
    return;
  }

  // The text as the box shows it, characters outside GBK included.
  const QByteArray text = window_.outputBox()
                              ->toPlainText()
                              .replace(QLatin1Char('\n'), QStringLiteral("\r\n"))
                              .toUtf8();
  QSaveFile file(name);
  if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
    showFailure(qStringFromText(concatText(gbk("本页没有保存到 "), shownPath(path), gbk("："))) +
                file.errorString() + chinese("。"));
  }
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
