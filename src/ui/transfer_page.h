// The Transfer page: a status display that the connect thread and the
// worker fill in; the page decides what happens on entry and on Back, Next
// and Finished.
#pragma once

#include "ui/wizard_page.h"

class CRunLogDialog;
class QPushButton;

class CMyPropertyPage2 : public CWizardPage {
  Q_OBJECT

 public:
  explicit CMyPropertyPage2(CMyPropertySheet& sheet);

  void OnSetActive() override;
  int OnWizardBack() override;
  int OnWizardNext() override;
  bool OnWizardFinish() override { return true; }

  // The run's log window, opened by the page's "Log" button.
  CRunLogDialog& RunLog() const { return *m_runLog; }

 private:
  void StartRunLog();

  QPushButton* m_logButton = nullptr;
  CRunLogDialog* m_runLog = nullptr;
};
