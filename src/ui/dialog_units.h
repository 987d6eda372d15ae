// Dialog units: the pages are laid out in units of the dialog font, a
// quarter of the average character width across and an eighth of the
// character height down, so that the arrangement grows with the font.
#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <cmath>

namespace stbflash {

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font) {
    QFontMetricsF metrics(font);
    // The average width is taken over the 52 letters, as the classic
    // dialog-unit definition does.
    m_baseX = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52.0;
    m_baseY = metrics.height();
  }
  // Pixels of `units` horizontal dialog units.
  int X(double units) const { return static_cast<int>(std::lround(units * m_baseX / 4.0)); }
  // Pixels of `units` vertical dialog units.
  int Y(double units) const { return static_cast<int>(std::lround(units * m_baseY / 8.0)); }

 private:
  double m_baseX;
  double m_baseY;
};

}  // namespace stbflash
