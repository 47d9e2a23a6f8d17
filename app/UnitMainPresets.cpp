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

void TfrmMain::LoadThumbnail() {
  QImage left(imgLeftScree->size(), QImage::Format_BGR888);
  left.fill(Qt::black);
  QImage right(imgRightScree->size(), QImage::Format_BGR888);
  right.fill(Qt::black);
  imgRightScree->SetPicture(right);

  TAVProbe& probe = FConverter->Probe();
  TFileStreamInfo info;
  probe.GetFileStreamInfo(info);
  const TThumbnailSeek at = ThumbnailSeek(info.Duration);
  if (probe.VideoStreamCount() > 0) {
    probe.Seek(probe.FirstVideoStream(), at.seekTime);
    DrawFitted(left, probe.GetFrame(probe.FirstVideoStream()));
  }
  imgLeftScree->SetPicture(left);
  imgRightScree->SetPicture(left.copy());
  cbPresets->setCurrentIndex(0);
  FPresetIndex = 0;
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
