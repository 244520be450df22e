#pragma once

// Texts crossing between the program's GBK Text and the widgets' UTF-16:
// what a box, a button or the window's caption holds, read and written whole.
//
//   const Text page = readProperty(window.pageNumberBox());
//   writeProperty(window.startButton(), gbk("继续采集"));
//
// Reads return a new Text that belongs to the caller; writes replace the whole
// text at once and the widget keeps its own copy. Characters GBK lacks read
// back as "?".

#include <QFont>
#include <QString>
#include <QTextOption>
#include <memory>

#include "runtime/text.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTextDocument;
class QThread;
class QWidget;

namespace vendrake {

QString qStringFromText(const Text& text);
Text textFromQString(const QString& string);

Text readProperty(const QLineEdit* box);
// Line breaks read back as "\r\n", the form every text of the program uses.
Text readProperty(const QPlainTextEdit* box);
Text readProperty(const QAbstractButton* button);
// The caption of the window.
Text readProperty(const QWidget* window);

void writeProperty(QLineEdit* box, const Text& text);
// "\r\n", a lone "\r" and a lone "\n" each start a new line (held as line
// separators inside paragraphs of 64 lines).
void writeProperty(QPlainTextEdit* box, const Text& text);

// Writing a multi-line box in two steps, for a text so long that writing it
// would hold the window's thread: the document is made wherever it suits
// (a worker thread), and the window's thread only puts it in the box.
//
//   const BoxDocumentSettings settings(box);            // window's thread
//   std::unique_ptr<QTextDocument> document =
//       makeBoxDocument(text, settings, box->thread());  // any thread
//   showBoxDocument(box, std::move(document));           // window's thread
//
// The box then reads exactly as after writeProperty(box, text).
struct BoxDocumentSettings {
  explicit BoxDocumentSettings(const QPlainTextEdit* box);
  QFont font;
  QTextOption option;
  qreal margin;
};
// The document for text, made on this thread and handed to the thread target.
std::unique_ptr<QTextDocument> makeBoxDocument(const Text& text,
                                               const BoxDocumentSettings& settings,
                                               QThread* target);
void showBoxDocument(QPlainTextEdit* box, std::unique_ptr<QTextDocument> document);
void writeProperty(QAbstractButton* button, const Text& caption);
// The caption of the window, shown exactly as given.
void writeProperty(QWidget* window, const Text& caption);

// Labels are fixed at start-up; without these a label would silently be taken
// for a window and have its caption changed.
Text readProperty(const QLabel*) = delete;
void writeProperty(QLabel*, const Text&) = delete;

}  // namespace vendrake
