// The black panel a player draws its video into. The panel has a native
// window of its own; while something draws into that window Qt leaves it
// alone and hands the panel's paints and resizes to the drawer, otherwise
// Qt paints it black.
//
// Threads: GUI thread only; the callbacks run there too.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>

namespace pivora {

class TVideoPanel : public QWidget {
 public:
  explicit TVideoPanel(QWidget* parent = nullptr);

  // The native window id a player can draw into, or 0 where it cannot draw
  // into a window of ours (every window system but X11).
  uintptr_t DrawTarget();
  // On: Qt stops painting the panel, paints go to OnRedraw. Off: black again.
  void SetDrawing(bool drawing);
  bool Drawing() const { return FDrawing; }

  // The panel's size in device pixels, the drawer's unit at any scale.
  QSize DeviceSize() const;

  std::function<void()> OnRedraw;
  // In device pixels.
  std::function<void(int width, int height)> OnResize;

  QPaintEngine* paintEngine() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool FDrawing = false;
};

// Before the application object exists: with an X display at hand and no
// window system chosen by the user, runs on X11 (also under XWayland), the
// one where the player can draw into the panel; falls back to Wayland.
void PreferDrawableWindowSystem();

}  // namespace pivora
