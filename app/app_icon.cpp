/*
 * Draws the icon with QPainter once for each of six sizes, with every pixmap painted in a 64-unit
 * space scaled to its pixel size, and gathers them all into one QIcon.
 */
#include "app/app_icon.h"

#include <QColor>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>

namespace vendrake {

QIcon applicationIcon() {
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 64, 128}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Scaling by size/64 lets each shape be given once in 64-unit coordinates; at 16 pixels one
    // unit is a quarter pixel.
    painter.scale(size / 64.0, size / 64.0);
    const QColor tile(0, 140, 200);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tile);
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(10, 12, 44, 30), 6, 6);
    painter.drawPolygon(QPolygonF({QPointF(18, 40), QPointF(16, 53), QPointF(30, 41)}));
    painter.setBrush(tile);
    for (int line = 0; line < 3; ++line) {
      painter.drawRoundedRect(QRectF(16, 18 + line * 7, line == 2 ? 20 : 32, 4), 2, 2);
    }
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace vendrake
