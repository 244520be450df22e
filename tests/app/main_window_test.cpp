/*
 * Tests the main window's layout, looks, keyboard handling and the conversion between its
 * controls' text and GBK Text, and the box and exit path of a fatal error. Each MainWindowTest
 * shows a fresh window and waits until it is active, so focus and key events go where a user's
 * would. Pixel checks count colours in a control's own rendering, and font checks fail without an
 * installed CJK font. Text goes in through writeProperty and comes out through readProperty, which
 * the tests expect to give CRLF line ends and '?' for characters GBK lacks.
 */
#include "app/main_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QThread>
#include <QWindow>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "app/start_up.h"
#include "app/widget_text.h"
#include "runtime/codepage.h"
#include "runtime/fatal_error.h"
#include "tests/support/text_print.h"

// Readable failure messages for the Qt values compared below.
[[maybe_unused]] static void PrintTo(const QString& value, std::ostream* out) {
  *out << '"' << value.toStdString() << '"';
}
// Prints a rectangle as position and size so a failed geometry comparison shows its numbers.
[[maybe_unused]] static void PrintTo(const QRect& value, std::ostream* out) {
  *out << "QRect(" << value.x() << ", " << value.y() << ", " << value.width() << ", "
       << value.height() << ")";
}
[[maybe_unused]] static void PrintTo(const QSize& value, std::ostream* out) {
  *out << "QSize(" << value.width() << ", " << value.height() << ")";
}

namespace vendrake {
namespace {

// The Chinese literals in these tests are UTF-8 bytes, so they are decoded as such.
QString fromUtf8(const char* text) { return QString::fromUtf8(text); }

// Chinese must render, and only an installed CJK font draws it.
constexpr char kNeedsCjkFont[] =
    "no installed font draws Chinese: install a CJK font (fonts-wqy-microhei, or any other)";

// Tolerates null, since focusWidget can be null when a focus expectation fails.
QString nameOf(const QWidget* widget) {
  return widget == nullptr ? QStringLiteral("(none)") : widget->objectName();
}

// Counts the pixels of a control's own rendering that satisfy a test.
int countPixels(QWidget* control, const std::function<bool(const QColor&)>& test) {
  // grab renders only this control; each of its width times height pixels is tested once.
  const QImage image = control->grab().toImage();
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) count += test(image.pixelColor(x, y)) ? 1 : 0;
  }
  return count;
}

// Chinese arrives from an input method, not as key presses.
void commitFromInputMethod(QWidget* control, const QString& text) {
  // Only a commit string, no preedit: the text arrives as if the user had confirmed it in the
  // input method.
  QInputMethodEvent event;
  event.setCommitString(text);
  QApplication::sendEvent(control, &event);
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.show();
    // Keys and focus checks below need the window to be the active one; ASSERT stops the test
    // otherwise.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  }

  // A key goes where the keyboard would deliver it: to the focused control.
  static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // The key goes through the focused control, so Tab and shortcut handling runs as for a real
    // key; with nothing focused the test fails.
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    QTest::keyClick(focused, key, modifiers);
  }

  static void focus(QWidget* control) {
    control->setFocus(Qt::OtherFocusReason);
    // A disabled or unfocusable control refuses focus, which this assertion reports.
    ASSERT_EQ(QApplication::focusWidget(), control);
  }

  MainWindow window_;
};

// Each control's exact geometry is checked, then that it lies within the client area and overlaps
// no other control.
TEST_F(MainWindowTest, ControlsSitAtTheirPlacesWithoutOverlapping) {
  const struct {
    const char* name;
    QWidget* control;
    QRect geometry;
  } rows[] = {
      {"pageNumberLabel", window_.pageNumberLabel(), QRect(290, 466, 120, 24)},
      {"pageNumberBox", window_.pageNumberBox(), QRect(418, 462, 96, 32)},
      {"videoNumberLabel", window_.videoNumberLabel(), QRect(4, 463, 140, 24)},
      {"videoNumberBox", window_.videoNumberBox(), QRect(157, 461, 96, 32)},
      {"outputBox", window_.outputBox(), QRect(8, 16, 800, 400)},
      {"startButton", window_.startButton(), QRect(560, 456, 168, 48)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.control->objectName(), QLatin1String(row.name));
    EXPECT_EQ(row.control->parentWidget(), &window_);
    EXPECT_EQ(row.control->geometry(), row.geometry);
    EXPECT_TRUE(row.control->isVisible());
    EXPECT_TRUE(window_.rect().contains(row.geometry));
    // Every pair is checked both ways, and a control is never compared with itself.
    for (const auto& other : rows) {
      if (&other != &row) {
        EXPECT_FALSE(row.geometry.intersects(other.geometry)) << other.name;
      }
    }
  }
}

TEST_F(MainWindowTest, StartsWithItsCaptionAndStartTexts) {
  // The title is read from the native window, which is what the user sees.
  EXPECT_EQ(window_.windowHandle()->title(), QStringLiteral("Vendrake"));
  EXPECT_FALSE(window_.windowIcon().isNull());
  EXPECT_EQ(window_.pageNumberLabel()->text(), fromUtf8("准备开始采集："));
  EXPECT_EQ(window_.videoNumberLabel()->text(), fromUtf8("视频AV后面的数字："));
  EXPECT_EQ(window_.pageNumberBox()->text(), QStringLiteral("1"));
  EXPECT_EQ(window_.videoNumberBox()->text(), QString());
  EXPECT_EQ(window_.outputBox()->toPlainText(), QString());
  EXPECT_EQ(window_.startButton()->text(), fromUtf8("开始"));

  // The page box is disabled, so setFocus must not move focus to it.
  EXPECT_FALSE(window_.pageNumberBox()->isEnabled());
  window_.pageNumberBox()->setFocus();
  EXPECT_NE(QApplication::focusWidget(), window_.pageNumberBox());
}

TEST_F(MainWindowTest, OuterFrameIsCentredAndCannotBeResizedOrMaximised) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // The offscreen platform draws a frame too, so this also checks that the
  // client area gave way to it.
  ASSERT_FALSE(window_.windowHandle()->frameMargins().isNull());
  // The frame is 819 by 552 and centred: on a 1920 by 1080 screen at the origin it sits at x (1920
  // - 819) / 2 = 550 and y (1080 - 552) / 2 = 264.
  const QRect centred(screen.x() + (screen.width() - 819) / 2,
                      screen.y() + (screen.height() - 552) / 2, 819, 552);
  EXPECT_EQ(window_.frameGeometry(), centred);

  // Minimum and maximum equal the size, which fixes it; the resize below therefore changes
  // nothing.
  EXPECT_EQ(window_.minimumSize(), window_.size());
  EXPECT_EQ(window_.maximumSize(), window_.size());
  EXPECT_EQ(window_.windowHandle()->minimumSize(), window_.windowHandle()->maximumSize());
  window_.resize(1000, 700);
  EXPECT_EQ(window_.frameGeometry().size(), centred.size());

  const Qt::WindowFlags flags = window_.windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowStaysOnTopHint));
}

TEST_F(MainWindowTest, NumberBoxesDrawCentredRedTextOnWhite) {
  QLineEdit* const videoNumberBox = window_.videoNumberBox();
  QLineEdit* const pageNumberBox = window_.pageNumberBox();
  for (QLineEdit* box : {videoNumberBox, pageNumberBox}) {
    SCOPED_TRACE(nameOf(box).toStdString());
    // Only the horizontal part of the alignment is compared.
    EXPECT_EQ(box->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(box->font().pixelSize(), 14);
    EXPECT_TRUE(QFontMetrics(box->font()).inFont(QChar(u'视'))) << kNeedsCjkFont;
    EXPECT_EQ(box->echoMode(), QLineEdit::Normal);
    EXPECT_TRUE(box->hasFrame());
  }
  // Digits give red pixels to count in the enabled box.
  writeProperty(videoNumberBox, Text("888"));
  // Pure red has little green or blue; dimmed red keeps high red with green and blue nearly equal
  // between 80 and 200, red blended towards white.
  const auto pureRed = [](const QColor& c) {
    return c.red() > 220 && c.green() < 60 && c.blue() < 60;
  };
  const auto white = [](const QColor& c) { return c == QColor(Qt::white); };
  const auto dimmedRed = [](const QColor& c) {
    return c.red() > 220 && c.green() > 80 && c.green() < 200 && std::abs(c.green() - c.blue()) < 8;
  };
  EXPECT_GT(countPixels(videoNumberBox, pureRed), 10);
  // More than half of the 96 by 32 = 3072 pixels, over 1536, must be white.
  EXPECT_GT(countPixels(videoNumberBox, white), 96 * 32 / 2);
  // The disabled box still shows red, only dimmed.
  EXPECT_EQ(countPixels(pageNumberBox, pureRed), 0);
  // The disabled page box still shows its starting "1", drawn in dimmed red.
  EXPECT_GT(countPixels(pageNumberBox, dimmedRed), 3);
  EXPECT_GT(countPixels(pageNumberBox, white), 96 * 32 / 2);
}

TEST_F(MainWindowTest, LabelsAndButtonShowTheirTextsPlainly) {
  const struct {
    QLabel* label;
    Qt::Alignment horizontal;
  } rows[] = {{window_.pageNumberLabel(), Qt::AlignHCenter},
              {window_.videoNumberLabel(), Qt::AlignLeft}};
  for (const auto& row : rows) {
    SCOPED_TRACE(nameOf(row.label).toStdString());
    // The alignment must be exactly this horizontal part plus vertical centring, nothing more.
    EXPECT_EQ(row.label->alignment(), row.horizontal | Qt::AlignVCenter);
    EXPECT_EQ(row.label->textFormat(), Qt::PlainText);
    EXPECT_EQ(row.label->buddy(), nullptr);
    EXPECT_EQ(row.label->font().pixelSize(), 16);
    EXPECT_TRUE(QFontMetrics(row.label->font()).inFont(QChar(u'视'))) << kNeedsCjkFont;
    // Over 20 pixels darker than lightness 60 show that the text is actually drawn.
    EXPECT_GT(countPixels(row.label, [](const QColor& c) { return c.lightness() < 60; }), 20);
  }
  // Neither flag is set, so Enter in another control does not click the button.
  EXPECT_FALSE(window_.startButton()->isDefault());
  EXPECT_FALSE(window_.startButton()->autoDefault());
}

TEST_F(MainWindowTest, OutputBoxWrapsLongLinesAndScrollsOnlyVertically) {
  QPlainTextEdit* const outputBox = window_.outputBox();
  // One line far wider than the box, with no blank to break at.
  writeProperty(outputBox, Text(std::string(400, 'w')));
  QApplication::processEvents();
  EXPECT_EQ(outputBox->document()->blockCount(), 1);
  // One paragraph laid out in several lines proves the wrapping; the vertical bar appears and the
  // horizontal one does not.
  EXPECT_GT(outputBox->document()->firstBlock().layout()->lineCount(), 1);
  EXPECT_TRUE(outputBox->verticalScrollBar()->isVisible());
  EXPECT_FALSE(outputBox->horizontalScrollBar()->isVisible());
  EXPECT_FALSE(outputBox->isReadOnly());
}

// A long listing's document is made on a worker thread; the box then reads
// and lays it out exactly as one written on the window's thread.
TEST_F(MainWindowTest, ABoxDocumentMadeOnAWorkerThreadReadsAsWritePropertyWritesIt) {
  QPlainTextEdit* const outputBox = window_.outputBox();
  std::string text = "heading\r\n";
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + "\r\n";
  // A CRLF, a lone LF and a lone CR each read back as CRLF, so "\n\r" becomes two line ends.
  // Heading, 200 numbered lines, the w line, an empty line and end make 204 lines: three blocks of
  // 64 hold 192, the fourth the last 12.
  const std::string expected = text + std::string(400, 'w') + "\r\n\r\nend";
  // A lone LF and a lone CR each end a line too.
  text += std::string(400, 'w') + "\n\rend";
  // The settings are taken from the box on the window's thread before the worker starts.
  const BoxDocumentSettings settings(outputBox);
  std::unique_ptr<QTextDocument> made;
  const std::unique_ptr<QThread> worker(
      QThread::create([&] { made = makeBoxDocument(Text(text), settings, outputBox->thread()); }));
  worker->start();
  worker->wait();
  ASSERT_NE(made, nullptr);
  QTextDocument* const document = made.get();
  // showBoxDocument takes the document; the raw pointer kept above checks that the box now shows
  // that very object.
  showBoxDocument(outputBox, std::move(made));
  QApplication::processEvents();

  EXPECT_EQ(outputBox->document(), document);
  EXPECT_EQ(document->thread(), outputBox->thread());
  EXPECT_EQ(readProperty(outputBox), Text(expected));
  // 204 lines, 64 to a paragraph.
  EXPECT_EQ(document->blockCount(), 4);
  EXPECT_EQ(outputBox->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
  EXPECT_EQ(document->defaultFont(), outputBox->font());
  // The box holds no undo history for text it was handed.
  EXPECT_FALSE(document->isUndoAvailable());

  // A box written the ordinary way must show the same text as the one built on the worker.
  QPlainTextEdit other;
  writeProperty(&other, Text(text));
  EXPECT_EQ(other.toPlainText(), outputBox->toPlainText());
}

TEST_F(MainWindowTest, TabCyclesButtonOutputAndVideoBoxBothWays) {
  // The start button has focus when the window opens.
  ASSERT_EQ(QApplication::focusWidget(), window_.startButton());
  // The disabled page box is skipped, and Tab in the output box moves focus instead of inserting a
  // tab, so the cycle is button, output box, video box.
  QWidget* const forward[] = {window_.outputBox(), window_.videoNumberBox(), window_.startButton(),
                              window_.outputBox()};
  for (QWidget* expected : forward) {
    press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), expected)
        << "expected " << nameOf(expected).toStdString() << ", got "
        << nameOf(QApplication::focusWidget()).toStdString();
  }
  // Shift+Tab walks the same cycle in reverse.
  QWidget* const backward[] = {window_.startButton(), window_.videoNumberBox(), window_.outputBox(),
                               window_.startButton()};
  for (QWidget* expected : backward) {
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), expected)
        << "expected " << nameOf(expected).toStdString() << ", got "
        << nameOf(QApplication::focusWidget()).toStdString();
  }
  // Tab left the boxes as it found them.
  EXPECT_EQ(window_.outputBox()->toPlainText(), QString());
  EXPECT_EQ(window_.videoNumberBox()->text(), QString());
}

TEST_F(MainWindowTest, EnterPressesNothingOutsideTheOutputBox) {
  QSignalSpy clicks(window_.startButton(), &QAbstractButton::clicked);
  // The typed "12" must survive every Enter below.
  QTest::keyClicks(window_.videoNumberBox(), QStringLiteral("12"));
  const struct {
    QWidget* control;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  } rows[] = {
      {window_.startButton(), Qt::Key_Return, Qt::NoModifier},
      {window_.startButton(), Qt::Key_Enter, Qt::KeypadModifier},
      {window_.videoNumberBox(), Qt::Key_Return, Qt::NoModifier},
      {window_.videoNumberBox(), Qt::Key_Enter, Qt::KeypadModifier},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(nameOf(row.control).toStdString() + " key " + std::to_string(row.key));
    focus(row.control);
    // After Return or keypad Enter the focus stays, the window stays open, and the spy sees no
    // click.
    press(row.key, row.modifiers);
    EXPECT_EQ(QApplication::focusWidget(), row.control);
    EXPECT_TRUE(window_.isVisible());
  }
  EXPECT_EQ(clicks.count(), 0);
  EXPECT_EQ(window_.videoNumberBox()->text(), QStringLiteral("12"));
}

TEST_F(MainWindowTest, TypingIntoTheBoxesReadsBackAsGbk) {
  focus(window_.videoNumberBox());
  // keyClicks sends these letters and the blank to the box itself.
  QTest::keyClicks(window_.videoNumberBox(), QStringLiteral("Av 12"));
  commitFromInputMethod(window_.videoNumberBox(), fromUtf8("视频"));
  EXPECT_EQ(readProperty(window_.videoNumberBox()), gbk("Av 12视频"));

  focus(window_.outputBox());
  QTest::keyClicks(window_.outputBox(), QStringLiteral("ab"));
  // In the output box Return starts a new paragraph, giving the two blocks checked below.
  press(Qt::Key_Return);
  commitFromInputMethod(window_.outputBox(), fromUtf8("评论"));
  EXPECT_EQ(window_.outputBox()->document()->blockCount(), 2);
  // The paragraph break reads back as CRLF, and the Chinese as GBK bytes.
  EXPECT_EQ(readProperty(window_.outputBox()), gbk("ab\r\n评论"));
  EXPECT_EQ(QApplication::focusWidget(), window_.outputBox());
}

TEST_F(MainWindowTest, WrittenTextsShowTheSameCharactersAndReadBackUnchanged) {
  // Markup, mnemonic and title-placeholder characters are text like any other.
  const char* const rows[] = {"", "继续采集", "第 3 页：a&b [*] <b>粗</b> €", "[*][*]x[*]"};
  // Each row goes through every text control and the window title, and must read back byte for
  // byte.
  for (const char* utf8 : rows) {
    SCOPED_TRACE(utf8);
    const Text text = gbk(utf8);
    const QString shown = fromUtf8(utf8);

    writeProperty(window_.videoNumberBox(), text);
    EXPECT_EQ(window_.videoNumberBox()->text(), shown);
    EXPECT_EQ(readProperty(window_.videoNumberBox()), text);

    writeProperty(window_.pageNumberBox(), text);
    EXPECT_EQ(window_.pageNumberBox()->text(), shown);
    EXPECT_EQ(readProperty(window_.pageNumberBox()), text);

    writeProperty(window_.startButton(), text);
    EXPECT_EQ(window_.startButton()->text(), shown);
    EXPECT_EQ(readProperty(window_.startButton()), text);

    writeProperty(window_.outputBox(), text);
    EXPECT_EQ(window_.outputBox()->toPlainText(), shown);
    EXPECT_EQ(readProperty(window_.outputBox()), text);

    // Writing to the window itself sets its title.
    writeProperty(&window_, text);
    EXPECT_EQ(window_.windowHandle()->title(), shown);
    // The cast picks the widget form of readProperty, which reads the title.
    EXPECT_EQ(readProperty(static_cast<QWidget*>(&window_)), text);
  }
}

TEST_F(MainWindowTest, OutputBoxTakesEveryLineBreakAndReadsThemBackAsCrLf) {
  // The input mixes CRLF, a lone LF and a lone CR.
  writeProperty(window_.outputBox(), gbk("一\r\n二\n三\r四\r\n"));
  EXPECT_EQ(window_.outputBox()->toPlainText(), fromUtf8("一\n二\n三\n四\n"));
  // Five lines on the screen: a line separator breaks the line as a
  // paragraph's end does.
  window_.outputBox()->viewport()->repaint();
  int shownLines = 0;
  for (QTextBlock block = window_.outputBox()->document()->firstBlock(); block.isValid();
       block = block.next()) {
    ASSERT_NE(block.layout(), nullptr);
    shownLines += block.layout()->lineCount();
  }
  EXPECT_EQ(shownLines, 5);
  // Every kind of break reads back as CRLF.
  EXPECT_EQ(readProperty(window_.outputBox()), gbk("一\r\n二\r\n三\r\n四\r\n"));
}

TEST_F(MainWindowTest, CharactersGbkLacksReadBackAsQuestionMarks) {
  // The emoji is two UTF-16 units yet reads back as one '?', as does the last character.
  window_.videoNumberBox()->setText(fromUtf8("a😀b\u20a9"));
  EXPECT_EQ(readProperty(window_.videoNumberBox()), Text("a?b?"));
}

// Each row needs a window of its own, since Escape closes it.
TEST(MainWindowClosing, EscapeClosesTheWindowFromEveryFocusableControl) {
  const struct {
    const char* name;
    // Captureless lambdas convert to this plain function pointer.
    QWidget* (*control)(const MainWindow&);
  } rows[] = {
      {"startButton", [](const MainWindow& w) -> QWidget* { return w.startButton(); }},
      {"outputBox", [](const MainWindow& w) -> QWidget* { return w.outputBox(); }},
      {"videoNumberBox", [](const MainWindow& w) -> QWidget* { return w.videoNumberBox(); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Closing asks nothing, also with a listing in the box.
    writeProperty(window.outputBox(), gbk("一条评论"));
    QWidget* const control = row.control(window);
    control->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), control);
    // The key goes straight to the control; focus was asserted above.
    QTest::keyClick(control, Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
  }
}

TEST(FatalErrorBox, IsAnOwnerlessModalStopBoxWithOneOkButton) {
  // The text holds CRLF line ends and markup tags.
  const std::unique_ptr<QMessageBox> box =
      makeFatalErrorBox(gbk("错误"), gbk("运行时出错!\r\n\r\n错误信息：<b>载入</b>\r\n"));
  EXPECT_EQ(box->windowTitle(), fromUtf8("错误"));
  EXPECT_EQ(box->icon(), QMessageBox::Critical);
  EXPECT_EQ(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
  EXPECT_EQ(box->parentWidget(), nullptr);
  EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
  // Shown as written, never as markup.
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  // CRLF shows as LF and the tags remain visible characters.
  EXPECT_EQ(box->text(), fromUtf8("运行时出错!\n\n错误信息：<b>载入</b>\n"));

  box->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
  // Clicking OK closes the box.
  QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
  EXPECT_FALSE(box->isVisible());
}

TEST(FatalErrorBoxDeathTest, WithoutADisplayTheReportGoesToStderrAndTheExitStatusIs255) {
  // The threadsafe style starts the child afresh instead of forking a process that may already run
  // Qt's threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The report must reach stderr with its CRLF line ends and the process must exit with 255.
  EXPECT_EXIT(
      {
        setFatalErrorPresenter(presentFatalError);
        MainWindow window;
        window.show();
        reportFatalError(noCode, gbk("载入启动窗口失败"));
      },
      ::testing::ExitedWithCode(255),
      ::testing::HasSubstr("运行时出错!\r\n\r\n错误信息：载入启动窗口失败\r\n"));
}

}  // namespace
}  // namespace vendrake
