// The Options page's lossless switch: copy the pictures and turn them by
// the display matrix, where the clip allows it.
#include "UnitSettings.h"

#include "FormTools.h"
#include "UnitConst.h"

#include <QCheckBox>
#include <QLayout>

namespace pivora {

void TfrmSettings::BuildLosslessBox() {
  cbLossless = Named(new QCheckBox(text::LosslessOption, tsOptions), "cbLossless");
  cbLossless->setToolTip(text::LosslessHint);
  tsOptions->layout()->addWidget(cbLossless);
}

void TfrmSettings::SetLosslessChoice(bool lossless, const std::string& whyNot) {
  FLosslessSaved = lossless;
  const bool allowed = whyNot.empty();
  cbLossless->setEnabled(allowed);
  cbLossless->setChecked(allowed && lossless);
  cbLossless->setToolTip(allowed ? QString(text::LosslessHint) : QString::fromStdString(whyNot));
}

bool TfrmSettings::ChosenLossless() const { return cbLossless->isEnabled() ? cbLossless->isChecked() : FLosslessSaved; }

}  // namespace pivora
