/*
 * Keeps a copy of the picture and repaints on each change; a null picture paints nothing,
 * otherwise it is stretched over the control or drawn in FitRect's rectangle over a black fill.
 */
#include "ImageBox.h"

#include "UnitFunction.h"

#include <QPainter>

namespace pivora {

TImageBox::TImageBox(QWidget* parent, TPictureFit fit) : QWidget(parent), FFit(fit) {
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void TImageBox::SetPicture(const QImage& picture) {
  FPicture = picture;
  update();
}

void TImageBox::paintEvent(QPaintEvent*) {
  if (FPicture.isNull()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  if (FFit == TPictureFit::pfStretch) {
    p.drawImage(rect(), FPicture);
    return;
  }
  const QRect r = FitRect(FPicture.rect(), rect());
  p.fillRect(rect(), Qt::black);
  p.drawImage(r, FPicture);
}

}  // namespace pivora
