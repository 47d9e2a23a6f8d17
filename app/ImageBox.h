// A picture control: holds a QImage and shows it either stretched over the
// whole control or fitted: as large as fits with its aspect kept, centred,
// with black bars on two sides (so a turned picture shows whole).
#pragma once

#include <QImage>
#include <QWidget>

namespace pivora {

enum class TPictureFit { pfStretch, pfFit };

class TImageBox : public QWidget {
  Q_OBJECT
 public:
  TImageBox(QWidget* parent, TPictureFit fit);

  const QImage& Picture() const { return FPicture; }
  void SetPicture(const QImage& picture);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage FPicture;
  TPictureFit FFit;
};

}  // namespace pivora
