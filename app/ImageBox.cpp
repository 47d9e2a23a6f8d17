#include "ImageBox.h"

#include <QPainter>

namespace pivora {

TImageBox::TImageBox(QWidget* parent, bool stretch) : QWidget(parent), FStretch(stretch) {
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void TImageBox::SetPicture(const QImage& picture) {
  FPicture = picture;
  update();
}

void TImageBox::paintEvent(QPaintEvent*) {
  if (FPicture.isNull()) return;
  QPainter p(this);
  if (FStretch) {
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(rect(), FPicture);
  } else {
    p.drawImage((width() - FPicture.width()) / 2, (height() - FPicture.height()) / 2, FPicture);
  }
}

}  // namespace pivora
