// The Burn page: entering it lets the waiting worker burn; the page shows
// the warning, the progress and the outcome.
#pragma once

#include "ui/wizard_page.h"

namespace stbflash {

class CMyPropertyPage3 : public CWizardPage {
  Q_OBJECT

 public:
  explicit CMyPropertyPage3(CMyPropertySheet& sheet);

  void OnSetActive() override;
  int OnWizardBack() override { return kPageConfigure; }
  int OnWizardNext() override { return kPageConfigure; }
  bool OnWizardFinish() override { return true; }
};

}  // namespace stbflash
