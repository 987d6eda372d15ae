#include "ui/side_picture.h"

#include <QPainter>

namespace stbflash {

CSidePicture::CSidePicture(QWidget* parent) : QWidget(parent), m_picture(QStringLiteral(":/images/side_picture.png")) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

void CSidePicture::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (m_picture.isNull()) return;
  // Fill the whole strip, keeping the proportions: the picture is cut at the
  // bottom when the strip is shorter than the picture's shape, as the
  // classic side bitmap was, and centred sideways when it is taller.
  QSizeF scaled = QSizeF(m_picture.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
  QRectF target(QPointF((width() - scaled.width()) / 2.0, 0), scaled);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawPixmap(target, m_picture, QRectF(m_picture.rect()));
}

}  // namespace stbflash
