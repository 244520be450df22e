#include "app/main_window.h"

#include <QColor>
#include <QEvent>
#include <QFont>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTextOption>
#include <QWindow>

#include "app/app_icon.h"
#include "app/auto_collection.h"
#include "app/comment_collection.h"
#include "app/login_session.h"
#include "app/page_saver.h"
#include "app/thread_option.h"
#include "app/widget_text.h"
#include "runtime/codepage.h"

namespace vendrake {
namespace {

const QColor kRed(255, 0, 0);
// The red of a disabled box, drawn at half strength over its white ground.
const QColor kDimmedRed(255, 0, 0, 128);

// Chinese must render at these sizes; any CJK face will do, these are the
// common ones on a Linux desktop, and the font system falls back per glyph.
QFont chineseFont(int pixelSize) {
  QFont font;
  font.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                    QStringLiteral("Source Han Sans SC"), QStringLiteral("Droid Sans Fallback")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixelSize);
  font.setWeight(QFont::Normal);
  return font;
}

// White boxes whose selection shows only while they hold the focus: the
// inactive colours apply whenever the box is not focused.
QPalette editPalette(QPalette palette, const QColor& text) {
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Inactive, QPalette::Highlight, Qt::white);
  palette.setColor(QPalette::Inactive, QPalette::HighlightedText, text);
  return palette;
}

QLabel* makeLabel(QWidget* window, const char* name, const QRect& geometry, const Text& text,
                  Qt::Alignment horizontal) {
  auto* label = new QLabel(window);
  label->setObjectName(QLatin1String(name));
  label->setGeometry(geometry);
  // Plain text: no mnemonics, no markup.
  label->setTextFormat(Qt::PlainText);
  label->setText(qStringFromText(text));
  label->setAlignment(horizontal | Qt::AlignVCenter);
  label->setFont(chineseFont(16));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Qt::black);
  label->setPalette(palette);
  return label;
}

QLineEdit* makeNumberBox(QWidget* window, const char* name, const QRect& geometry,
                         const Text& text) {
  auto* box = new QLineEdit(window);
  box->setObjectName(QLatin1String(name));
  box->setGeometry(geometry);
  box->setFrame(true);
  box->setAlignment(Qt::AlignCenter);
  box->setFont(chineseFont(14));
  QPalette palette = editPalette(box->palette(), kRed);
  palette.setColor(QPalette::Disabled, QPalette::Text, kDimmedRed);
  box->setPalette(palette);
  writeProperty(box, text);
  return box;
}

}  // namespace

MainWindow::MainWindow()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint) {
  writeProperty(this, Text("Vendrake"));
  setWindowIcon(applicationIcon());
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Button));
  setPalette(palette);
  setAutoFillBackground(true);

  pageNumberLabel_ = makeLabel(this, "pageNumberLabel", QRect(290, 466, 120, 24),
                               gbk("准备开始采集："), Qt::AlignHCenter);
  pageNumberBox_ = makeNumberBox(this, "pageNumberBox", QRect(418, 462, 96, 32), Text("1"));
  pageNumberBox_->setEnabled(false);
  videoNumberLabel_ = makeLabel(this, "videoNumberLabel", QRect(4, 463, 140, 24),
                                gbk("视频AV后面的数字："), Qt::AlignLeft);
  videoNumberBox_ = makeNumberBox(this, "videoNumberBox", QRect(157, 461, 96, 32), Text());

  outputBox_ = new QPlainTextEdit(this);
  outputBox_->setObjectName(QStringLiteral("outputBox"));
  outputBox_->setGeometry(8, 16, 800, 400);
  outputBox_->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  outputBox_->setFocusPolicy(Qt::StrongFocus);
  outputBox_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Long lines without blanks (addresses) still break at the right edge.
  outputBox_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  outputBox_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  outputBox_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Tab belongs to the window; only Enter stays with the box.
  outputBox_->setTabChangesFocus(true);
  outputBox_->setPalette(editPalette(outputBox_->palette(), Qt::black));

  startButton_ = new QPushButton(this);
  startButton_->setObjectName(QStringLiteral("startButton"));
  startButton_->setGeometry(560, 456, 168, 48);
  writeProperty(startButton_, gbk("开始"));
  // The window has no default button: Enter presses nothing.
  startButton_->setAutoDefault(false);
  startButton_->setDefault(false);
  connect(startButton_, &QPushButton::clicked, this, &MainWindow::collectPage);

  setTabOrder(startButton_, outputBox_);
  setTabOrder(outputBox_, videoNumberBox_);
  setTabOrder(videoNumberBox_, pageNumberBox_);
  startButton_->setFocus();

  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WindowShortcut);
  connect(escape, &QShortcut::activated, this, &QWidget::close);

  pageSaver_ = new PageSaver(*this);
  loginSession_ = new LoginSession(*this);
  autoCollection_ = new AutoCollection(*this);
  threadOption_ = new ThreadOption(*this);
  pageSaver_->setExtraMenuActions({autoCollection_->action(), threadOption_->action()});

  fitToFrame();
}

// A press while every page is being collected stops that instead.
void MainWindow::collectPage() {
  if (autoCollection_->running()) {
    autoCollection_->stop();
    return;
  }
  collectCommentPage(*this);
}

bool MainWindow::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  if (event->type() == QEvent::Show || event->type() == QEvent::Move) fitToFrame();
  return handled;
}

// 819 x 552 is the outer size, frame and title bar included, but a toolkit
// window fixes only its client area, and the frame belongs to the window
// manager, which reports it only after decorating the shown window (the move
// that decoration causes brings us here). So the client area is the outer size
// less the frame reported so far (none before showing, none where windows have
// no frame), and the frame goes to the centred position. A move that leaves
// the frame as it was is the user's and is left alone. Should a frame be so
// wide that the controls no longer fit, the window grows rather than cut them.
void MainWindow::fitToFrame() {
  const QWindow* handle = windowHandle();
  const QMargins frame = handle != nullptr ? handle->frameMargins() : QMargins();
  if (fittedFrame_ == frame) return;
  fittedFrame_ = frame;

  const QRect controls = childrenRect();
  const QSize client =
      QSize(kOuterWidth - frame.left() - frame.right(), kOuterHeight - frame.top() - frame.bottom())
          .expandedTo(QSize(controls.right() + 1, controls.bottom() + 1));
  setFixedSize(client);

  if (const QScreen* screen = QGuiApplication::primaryScreen(); screen != nullptr) {
    const QRect area = screen->geometry();
    // Integer division truncates toward zero, also for a screen smaller than the window.
    move(area.x() + (area.width() - kOuterWidth) / 2,
         area.y() + (area.height() - kOuterHeight) / 2);
  }
}

}  // namespace vendrake
