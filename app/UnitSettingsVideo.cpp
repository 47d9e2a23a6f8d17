// The Options page's output video group: the codec choice and its quality.
#include "UnitSettings.h"

#include "FormTools.h"
#include "UnitConst.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>

#include <algorithm>

namespace pivora {

void TfrmSettings::BuildVideoGroup() {
  gbVideo = Place(new QGroupBox(text::VideoGroup, tsOptions), "gbVideo", 8, 100, 336, 84);

  labVideoCodec = Place(new QLabel(text::VideoCodecCaption, gbVideo), "labVideoCodec", 12, 24, 120, 20);
  cbVideoCodec = Place(new QComboBox(gbVideo), "cbVideoCodec", 140, 22, 184, 22);
  for (int i = 0; i < VideoCodecCount; ++i) cbVideoCodec->addItem(VideoCodecInfo(TVideoCodec(i)).Caption);
  labVideoCodec->setBuddy(cbVideoCodec);

  labQuality = Place(new QLabel(text::QualityCaption, gbVideo), "labQuality", 12, 52, 120, 20);
  seQuality = Place(new QSpinBox(gbVideo), "seQuality", 140, 50, 100, 22);
  seQuality->setToolTip(text::QualityHint);
  labQuality->setBuddy(seQuality);

  connect(cbVideoCodec, &QComboBox::currentIndexChanged, this, &TfrmSettings::cbVideoCodecChange);
  SetVideoChoice(TVideoCodec::vcMpeg4, 0);
}

// A new codec starts at its default quality, within its own range; a
// fixed-rate codec shows its rate instead.
void TfrmSettings::cbVideoCodecChange(int index) {
  const TVideoCodec codec = TVideoCodec(index < 0 ? 0 : index);
  const TVideoCodecInfo& info = VideoCodecInfo(codec);
  const bool hasQuality = HasQuality(codec);
  seQuality->setSpecialValueText(hasQuality ? QString() : QString(text::FixedRateQuality));
  seQuality->setRange(hasQuality ? info.MinQuality : 0, hasQuality ? info.MaxQuality : 0);
  seQuality->setValue(hasQuality ? info.DefaultQuality : 0);
  seQuality->setEnabled(hasQuality);
  labQuality->setEnabled(hasQuality);
}

void TfrmSettings::SetVideoChoice(TVideoCodec codec, int quality) {
  const QSignalBlocker block(cbVideoCodec);
  cbVideoCodec->setCurrentIndex(int(codec));
  cbVideoCodecChange(int(codec));
  if (HasQuality(codec)) seQuality->setValue(EffectiveQuality(codec, quality));
}

TVideoCodec TfrmSettings::ChosenVideoCodec() const { return TVideoCodec(std::max(cbVideoCodec->currentIndex(), 0)); }

int TfrmSettings::ChosenQuality() const { return HasQuality(ChosenVideoCodec()) ? seQuality->value() : 0; }

}  // namespace pivora
