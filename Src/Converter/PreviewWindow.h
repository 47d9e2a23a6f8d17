// The preview's window (main thread only). Dragged by its picture, since a
// tool window's caption is small; closing it only marks the previewer closed.
#pragma once

#include <QImage>
#include <QRasterWindow>

#include <atomic>

namespace pivora {

class TPreviewWindow : public QRasterWindow {
 public:
  explicit TPreviewWindow(std::atomic<bool>& closed);
  void SetPicture(const QImage& picture);
  const QImage& Picture() const { return FPicture; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  std::atomic<bool>& FClosed;
  QImage FPicture;
};

}  // namespace pivora
