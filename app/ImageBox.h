// A picture control: holds a QImage and shows it either stretched over the
// whole control or centred at its own size (cropped when larger).
#pragma once

#include <QImage>
#include <QWidget>

namespace pivora {

class TImageBox : public QWidget {
  Q_OBJECT
 public:
  TImageBox(QWidget* parent, bool stretch);

  const QImage& Picture() const { return FPicture; }
  void SetPicture(const QImage& picture);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage FPicture;
  bool FStretch;
};

}  // namespace pivora
