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
  box->setPlainText(qStringFromText(text));
}

void writeProperty(QAbstractButton* button, const Text& caption) {
  button->setText(qStringFromText(caption));
}

void writeProperty(QWidget* window, const Text& caption) {
  window->setWindowTitle(qStringFromText(caption).replace(kModifiedMarker, kEscapedModifiedMarker));
}

}  // namespace vendrake
