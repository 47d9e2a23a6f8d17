// The Options page's output video group: the codec choice and its quality.
#include "UnitSettings.h"

#include "FormTools.h"
#include "UnitConst.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>

#include <algorithm>

namespace pivora {

void TfrmSettings::BuildVideoGroup() {
  gbVideo = Named(new QGroupBox(text::VideoGroup, tsOptions), "gbVideo");
  QGridLayout* grid = GridOf(gbVideo, {12, 6, 12, 8}, 8, 6);
  grid->setColumnMinimumWidth(0, 120);
  grid->setColumnStretch(2, 1);

  labVideoCodec = Named(new QLabel(text::VideoCodecCaption, gbVideo), "labVideoCodec");
  cbVideoCodec = Named(new QComboBox(gbVideo), "cbVideoCodec");
  for (int i = 0; i < VideoCodecCount; ++i) cbVideoCodec->addItem(VideoCodecInfo(TVideoCodec(i)).Caption);
  SetMinimum(cbVideoCodec, 184);
  labVideoCodec->setBuddy(cbVideoCodec);
  grid->addWidget(labVideoCodec, 0, 0);
  grid->addWidget(cbVideoCodec, 0, 1, 1, 2, Qt::AlignLeft);

  labQuality = Named(new QLabel(text::QualityCaption, gbVideo), "labQuality");
  seQuality = Named(new QSpinBox(gbVideo), "seQuality");
  seQuality->setToolTip(text::QualityHint);
  SetMinimum(seQuality, 100);
  labQuality->setBuddy(seQuality);
  grid->addWidget(labQuality, 1, 0);
  grid->addWidget(seQuality, 1, 1);

  // Connected before SetVideoChoice runs; that call blocks this signal and runs the handler
  // itself.
  connect(cbVideoCodec, &QComboBox::currentIndexChanged, this, &TfrmSettings::cbVideoCodecChange);
  SetVideoChoice(TVideoCodec::vcMpeg4, 0);
}

// A new codec starts at its default quality, within its own range; a
// fixed-rate codec shows its rate instead.
void TfrmSettings::cbVideoCodecChange(int index) {
  // An index of -1 (no current item) counts as the first codec, which ChosenVideoCodec does too.
  const TVideoCodec codec = TVideoCodec(index < 0 ? 0 : index);
  const TVideoCodecInfo& info = VideoCodecInfo(codec);
  const bool hasQuality = HasQuality(codec);
  // A fixed-rate codec gets the range 0..0, so the value sits at the minimum and the box shows the
  // special text instead of a number.
  seQuality->setSpecialValueText(hasQuality ? QString() : QString(text::FixedRateQuality));
  seQuality->setRange(hasQuality ? info.MinQuality : 0, hasQuality ? info.MaxQuality : 0);
  seQuality->setValue(hasQuality ? info.DefaultQuality : 0);
  seQuality->setEnabled(hasQuality);
  labQuality->setEnabled(hasQuality);
}

void TfrmSettings::SetVideoChoice(TVideoCodec codec, int quality) {
  // The handler is called directly below so it runs even when the index does not change; a second
  // call through the signal is kept out.
  const QSignalBlocker block(cbVideoCodec);
  cbVideoCodec->setCurrentIndex(int(codec));
  cbVideoCodecChange(int(codec));
  // A fixed-rate codec keeps the 0 set by the handler, whatever quality was passed.
  if (HasQuality(codec)) seQuality->setValue(EffectiveQuality(codec, quality));
}

TVideoCodec TfrmSettings::ChosenVideoCodec() const { return TVideoCodec(std::max(cbVideoCodec->currentIndex(), 0)); }

// A fixed-rate codec reports 0, whatever the box holds.
int TfrmSettings::ChosenQuality() const { return HasQuality(ChosenVideoCodec()) ? seQuality->value() : 0; }

}  // namespace pivora
