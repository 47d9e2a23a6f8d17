// The three saved values: output folder and the two after-conversion
// switches, kept per user in the settings store.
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
  s.endGroup();
  s.sync();
}

}  // namespace pivora
