#include "app/widget_text.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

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
  box->setPlainText(shown);
}

void writeProperty(QAbstractButton* button, const Text& caption) {
  button->setText(qStringFromText(caption));
}

void writeProperty(QWidget* window, const Text& caption) {
  window->setWindowTitle(qStringFromText(caption).replace(kModifiedMarker, kEscapedModifiedMarker));
}

}  // namespace vendrake
