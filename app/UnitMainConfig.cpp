// The saved values: output folder, the two after-conversion switches, the
// output video codec with its quality and the lossless switch, kept per
// user in the settings store.
#include "UnitMain.h"

#include "Converter/MainJob.h"
#include "UnitConst.h"

#include <QLineEdit>
#include <QSettings>

namespace pivora {

namespace {

// Anything but "0" (also a missing or empty value) turns a switch on.
bool SwitchValue(const QSettings& s, const char* key) {
  return s.value(key).toString() != QLatin1String("0");
}

}  // namespace

void TfrmMain::ReadConfig() {
  QSettings s(text::SettingsOrganisation, text::SettingsApplication);
  if (s.status() != QSettings::NoError) return;
  s.beginGroup(text::SettingsGroup);
  const QString out = s.value(text::KeyOutPath).toString();
  edtOutPath->setText(out.isEmpty() ? QString::fromStdString(DefaultOutputFolder()) : out);
  FOpenFolder = SwitchValue(s, text::KeyOpenFolder);
  FMusicPlay = SwitchValue(s, text::KeyMusicPlay);
  // An unknown codec is the default one; a quality outside the codec's
  // range is its default quality.
  FVideoCodec = TVideoCodec::vcMpeg4;
  FindVideoCodec(s.value(text::KeyVideoCodec).toString().toStdString(), FVideoCodec);
  FQuality = HasQuality(FVideoCodec) ? EffectiveQuality(FVideoCodec, s.value(text::KeyQuality).toInt()) : 0;
  // Off unless set: clips are shown and converted as players show them.
  FIgnoreRotation = s.value(text::KeyIgnoreRotation).toString() == QLatin1String("1");
  FLossless = s.value(text::KeyLossless).toString() == QLatin1String("1");
  s.endGroup();
}

void TfrmMain::WriteConfig() {
  QSettings s(text::SettingsOrganisation, text::SettingsApplication);
  // A store that cannot be read or written keeps what it has.
  if (s.status() != QSettings::NoError || !s.isWritable()) return;
  s.beginGroup(text::SettingsGroup);
  s.setValue(text::KeyOutPath, edtOutPath->text());
  s.setValue(text::KeyOpenFolder, FOpenFolder ? "1" : "0");
  s.setValue(text::KeyMusicPlay, FMusicPlay ? "1" : "0");
  s.setValue(text::KeyVideoCodec, VideoCodecInfo(FVideoCodec).CliName);
  s.setValue(text::KeyQuality, FQuality);
  s.setValue(text::KeyIgnoreRotation, FIgnoreRotation ? "1" : "0");
  s.setValue(text::KeyLossless, FLossless ? "1" : "0");
  s.endGroup();
  s.sync();
}

}  // namespace pivora
