// Draws the side picture of the wizard pages (a set-top box and its serial
// cable) into a PNG. The PNG is kept in src/ui/images and compiled into the
// wizard as a resource; run this tool again after changing the drawing:
//   QT_QPA_PLATFORM=offscreen stbflash-draw-side-picture src/ui/images/side_picture.png
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>

namespace {

// The picture is drawn in a 161 x 313 space (the classic side bitmap's size)
// and stored at twice that resolution so it stays sharp when scaled up.
constexpr int kWidth = 161;
constexpr int kHeight = 313;
constexpr int kScale = 2;

void DrawBackground(QPainter& p) {
  QLinearGradient sky(0, 0, 0, kHeight);
  sky.setColorAt(0.0, QColor(0x1d, 0x36, 0x63));
  sky.setColorAt(1.0, QColor(0x3f, 0x7f, 0xb6));
  p.fillRect(QRectF(0, 0, kWidth, kHeight), sky);
  // Soft light behind the box.
  QRadialGradient glow(QPointF(80, 83), 95);
  glow.setColorAt(0.0, QColor(255, 255, 255, 60));
  glow.setColorAt(1.0, QColor(255, 255, 255, 0));
  p.fillRect(QRectF(0, 0, kWidth, kHeight), glow);
}

void DrawBox(QPainter& p) {
  // Top face, seen slightly from above.
  QPainterPath top;
  top.moveTo(18, 92);
  top.lineTo(36, 74);
  top.lineTo(148, 74);
  top.lineTo(130, 92);
  top.closeSubpath();
  QLinearGradient topShade(0, 74, 0, 92);
  topShade.setColorAt(0, QColor(0x6a, 0x72, 0x7e));
  topShade.setColorAt(1, QColor(0x50, 0x57, 0x62));
  p.setPen(QPen(QColor(0x24, 0x28, 0x2e), 1));
  p.setBrush(topShade);
  p.drawPath(top);
  // Side face.
  QPainterPath side;
  side.moveTo(130, 92);
  side.lineTo(148, 74);
  side.lineTo(148, 102);
  side.lineTo(130, 120);
  side.closeSubpath();
  p.setBrush(QColor(0x33, 0x38, 0x40));
  p.drawPath(side);
  // Front panel.
  QLinearGradient front(0, 92, 0, 120);
  front.setColorAt(0, QColor(0x3c, 0x42, 0x4b));
  front.setColorAt(1, QColor(0x23, 0x27, 0x2d));
  p.setBrush(front);
  p.drawRect(QRectF(18, 92, 112, 28));
  // Display window with a few lit segments.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x0b, 0x12, 0x18));
  p.drawRoundedRect(QRectF(58, 99, 36, 13), 2, 2);
  p.setBrush(QColor(0x5c, 0xe1, 0xe6));
  for (int i = 0; i < 4; ++i) p.drawRect(QRectF(62 + i * 7.5, 104, 5, 3));
  // Power light and two keys.
  p.setBrush(QColor(0x6b, 0xe0, 0x5a));
  p.drawEllipse(QPointF(27, 106), 2.4, 2.4);
  p.setBrush(QColor(0x58, 0x5f, 0x6a));
  p.drawRoundedRect(QRectF(102, 102, 8, 7), 1.5, 1.5);
  p.drawRoundedRect(QRectF(114, 102, 8, 7), 1.5, 1.5);
  // Feet.
  p.setBrush(QColor(0x15, 0x18, 0x1c));
  p.drawRect(QRectF(24, 120, 10, 3));
  p.drawRect(QRectF(114, 120, 10, 3));
}

void DrawCable(QPainter& p) {
  // From the back of the box, down in an S to the connector.
  QPainterPath cable;
  cable.moveTo(140, 74);
  cable.cubicTo(170, 106, 150, 140, 96, 148);
  cable.cubicTo(40, 156, 36, 190, 80, 202);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(0x14, 0x16, 0x1a), 6, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(cable);
  p.setPen(QPen(QColor(0x5d, 0x66, 0x73), 1.6, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(cable.translated(-1.2, -1.2));
}

void DrawConnector(QPainter& p) {
  // Strain relief and a 9-pin D connector, seen from the front.
  p.setPen(QPen(QColor(0x14, 0x16, 0x1a), 1));
  p.setBrush(QColor(0x2a, 0x2e, 0x35));
  p.drawRoundedRect(QRectF(72, 234, 16, 12), 2, 2);
  p.setBrush(QColor(0xb8, 0xbe, 0xc6));
  p.drawRoundedRect(QRectF(52, 246, 56, 30), 3, 3);
  QPainterPath shell;
  shell.moveTo(58, 252);
  shell.lineTo(102, 252);
  shell.lineTo(97, 270);
  shell.lineTo(63, 270);
  shell.closeSubpath();
  p.setBrush(QColor(0x1f, 0x23, 0x29));
  p.drawPath(shell);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xe8, 0xc5, 0x5a));
  for (int i = 0; i < 5; ++i) p.drawEllipse(QPointF(64 + i * 8, 257), 1.7, 1.7);
  for (int i = 0; i < 4; ++i) p.drawEllipse(QPointF(68 + i * 8, 265), 1.7, 1.7);
  // Screws.
  p.setBrush(QColor(0x8a, 0x91, 0x9b));
  p.drawEllipse(QPointF(55.5, 261), 2.2, 2.2);
  p.drawEllipse(QPointF(104.5, 261), 2.2, 2.2);
}

void DrawCaption(QPainter& p) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(10);
  font.setBold(true);
  p.setFont(font);
  p.setPen(QColor(255, 255, 255, 190));
  p.drawText(QRectF(0, 284, kWidth, 14), Qt::AlignHCenter, QStringLiteral("RS-232"));
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
    return 2;
  }
  QImage image(kWidth * kScale, kHeight * kScale, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(kScale, kScale);
  DrawBackground(painter);
  DrawCable(painter);
  // Everything that matters lies in the top 262 units: a page strip is
  // wider for its height than the picture, and the picture is cut at the
  // bottom to fill it.
  painter.save();
  painter.translate(0, -22);
  DrawBox(painter);
  painter.restore();
  painter.translate(0, -36);
  DrawConnector(painter);
  DrawCaption(painter);
  painter.end();
  if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
