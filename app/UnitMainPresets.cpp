// The thumbnail pair: the middle frame of the added file on the left, the
// chosen style applied to it on the right.
#include "UnitMain.h"

#include "Converter/ZEraziVIV.h"
#include "ImageBox.h"
#include "Presets.h"
#include "Probe/AVProbe.h"
#include "UnitFunction.h"

#include <QComboBox>

namespace pivora {

// Works on whatever file the converter's probe has open. Without a video stream, the frame stays
// null and the rotation stays the identity, so the left thumbnail comes out plain black. The style
// choice resets to the first preset.
void TfrmMain::LoadThumbnail() {
  FThumbnailFrame = QImage();
  FThumbnailTurn = TPictureTransform::Identity();
  TAVProbe& probe = FConverter->Probe();
  TFileStreamInfo info;
  probe.GetFileStreamInfo(info);
  const TThumbnailSeek at = ThumbnailSeek(info.Duration);
  if (probe.VideoStreamCount() > 0) {
    probe.Seek(probe.FirstVideoStream(), at.seekTime);
    FThumbnailFrame = probe.GetFrame(probe.FirstVideoStream()).copy();
    FThumbnailTurn = probe.DisplayTransform(probe.FirstVideoStream()).Transform;
  }
  cbPresets->setCurrentIndex(0);
  FPresetIndex = 0;
  DrawThumbnail();
}

// The right picture is built from the left one, so a change to FIgnoreRotation needs this to run
// again.
void TfrmMain::DrawThumbnail() {
  QImage left(ThumbnailSize, QImage::Format_BGR888);
  left.fill(Qt::black);
  if (!FThumbnailFrame.isNull())
    DrawFitted(left, FIgnoreRotation ? FThumbnailFrame : TransformPicture(FThumbnailFrame, FThumbnailTurn));
  imgLeftScree->SetPicture(left);
  ShowPreset();
}

void TfrmMain::ShowPreset() {
  imgRightScree->SetPicture(PresetPicture(imgLeftScree->Picture(), FPresetIndex));
}

void TfrmMain::cbPresetsChange(int index) {
  ClearDone();
  FPresetIndex = index;
  ShowPreset();
}

}  // namespace pivora
