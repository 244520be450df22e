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

#include <QString>

#include "runtime/text.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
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
void writeProperty(QAbstractButton* button, const Text& caption);
// The caption of the window, shown exactly as given.
void writeProperty(QWidget* window, const Text& caption);

// Labels are fixed at start-up; without these a label would silently be taken
// for a window and have its caption changed.
Text readProperty(const QLabel*) = delete;
void writeProperty(QLabel*, const Text&) = delete;

}  // namespace vendrake
