// The picture on the left of each page: a set-top box on its serial cable,
// drawn by tools/draw_side_picture.cpp and compiled in as a resource.
#pragma once

#include <QPixmap>
#include <QWidget>

namespace stbflash {

class CSidePicture : public QWidget {
  Q_OBJECT

 public:
  explicit CSidePicture(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap m_picture;
};

}  // namespace stbflash
