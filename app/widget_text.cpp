#include "app/widget_text.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>
#include <QWidget>

#include "app/busy_wait.h"
#include "runtime/codepage.h"

namespace vendrake {
namespace {

// A window title treats "[*]" as the place of the modified marker and shows
// "[*][*]" as one "[*]"; doubling keeps every caption literal.
const QString kModifiedMarker = QStringLiteral("[*]");
const QString kEscapedModifiedMarker = QStringLiteral("[*][*]");

}  // namespace

QString qStringFromText(const Text& text) { return QString::fromStdU16String(wideFromText(text)); }

Text textFromQString(const QString& string) {
  return textFromWide(std::u16string_view(reinterpret_cast<const char16_t*>(string.utf16()),
                                          static_cast<std::size_t>(string.size())));
}

Text readProperty(const QLineEdit* box) { return textFromQString(box->text()); }

Text readProperty(const QPlainTextEdit* box) {
  return textFromQString(box->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n")));
}

Text readProperty(const QAbstractButton* button) { return textFromQString(button->text()); }

Text readProperty(const QWidget* window) {
  return textFromQString(window->windowTitle().replace(kEscapedModifiedMarker, kModifiedMarker));
}

void writeProperty(QLineEdit* box, const Text& text) { box->setText(qStringFromText(text)); }

void writeProperty(QPlainTextEdit* box, const Text& text) {
  showBoxDocument(box, makeBoxDocument(text, BoxDocumentSettings(box), box->thread()));
}

BoxDocumentSettings::BoxDocumentSettings(const QPlainTextEdit* box)
    : font(box->document()->defaultFont()),
      option(box->document()->defaultTextOption()),
      margin(box->document()->documentMargin()) {}

std::unique_ptr<QTextDocument> makeBoxDocument(const Text& text,
                                               const BoxDocumentSettings& settings,
                                               QThread* target) {
  // Every line break starts a new line, but only every 64th a new paragraph:
  // the others become line separators, which show and copy as line breaks.
  // A listing of millions of lines then takes a box of a few ten thousand
  // paragraphs, which it fills and lays out in a fraction of the time and
  // memory one paragraph a line would take.
  constexpr int kLinesPerParagraph = 64;
  QString shown = qStringFromText(text);
  QChar* const units = shown.data();
  const qsizetype length = shown.size();
  qsizetype kept = 0;
  int lines = 0;
  for (qsizetype i = 0; i < length; ++i) {
    QChar unit = units[i];
    if (unit == u'\r' || unit == u'\n') {
      if (unit == u'\r' && i + 1 < length && units[i + 1] == u'\n') ++i;
      unit = ++lines % kLinesPerParagraph == 0 ? QChar(u'\n') : QChar(QChar::LineSeparator);
    }
    units[kept++] = unit;
  }
  shown.truncate(kept);

  // What the box keeps in its document (font, wrapping, margin) goes over to
  // the new one; the text comes without an undo step, as a box's own
  // setPlainText leaves it.
  auto document = std::make_unique<QTextDocument>();
  document->setDocumentLayout(new QPlainTextDocumentLayout(document.get()));
  document->setDefaultFont(settings.font);
  document->setDefaultTextOption(settings.option);
  document->setDocumentMargin(settings.margin);
  document->setUndoRedoEnabled(false);
  document->setPlainText(shown);
  document->setUndoRedoEnabled(true);
  document->setModified(false);
  // Taking the document, the box lays it out again for its width, which
  // first gives every paragraph a layout object of its own: made here, they
  // no longer hold the window's thread.
  for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next()) {
    block.layout();
  }
  document->moveToThread(target);
  return document;
}

void showBoxDocument(QPlainTextEdit* box, std::unique_ptr<QTextDocument> document) {
  const QPointer<QTextDocument> old = box->document();
  document->setParent(box);
  box->setDocument(document.release());
  // The box deletes a document of its own making itself; ours are freed
  // aside, which for millions of lines takes a while.
  if (old != nullptr && old->parent() == box) {
    old->setParent(nullptr);
    old->moveToThread(nullptr);
    freeOffTheWindowThread(std::unique_ptr<QTextDocument>(old.data()));
  }
}

void writeProperty(QAbstractButton* button, const Text& caption) {
  button->setText(qStringFromText(caption));
}

void writeProperty(QWidget* window, const Text& caption) {
  window->setWindowTitle(qStringFromText(caption).replace(kModifiedMarker, kEscapedModifiedMarker));
}

}  // namespace vendrake
