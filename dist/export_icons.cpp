// Writes the main window's icon, at every size it is drawn at, as PNG files in
// the hicolor layout: DIR/<size>x<size>/apps/NAME.png. The installed icons are
// thus the very pixels the window shows, and a change to the drawing reaches
// them at the next build. Usage: vendrake_export_icons DIR NAME

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <cstdio>

#include "app/app_icon.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: vendrake_export_icons DIR NAME\n", stderr);
    return 2;
  }
  QApplication application(argc, argv);
  const QString root = QString::fromLocal8Bit(argv[1]);
  const QString name = QString::fromLocal8Bit(argv[2]);

  const QIcon icon = vendrake::applicationIcon();
  if (icon.availableSizes().isEmpty()) {
    std::fputs("vendrake_export_icons: the icon has no sizes\n", stderr);
    return 1;
  }
  for (const QSize& size : icon.availableSizes()) {
    const QString folder =
        QStringLiteral("%1/%2x%3/apps").arg(root).arg(size.width()).arg(size.height());
    const QString file = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    const QPixmap pixmap = icon.pixmap(size);
    if (!QDir().mkpath(folder) || pixmap.size() != size || !pixmap.save(file, "PNG")) {
      std::fprintf(stderr, "vendrake_export_icons: cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}
