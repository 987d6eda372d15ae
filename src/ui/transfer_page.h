// The Transfer page: a status display that the connect thread and the
// worker fill in; the page decides what happens on entry and on Back, Next
// and Finished.
#pragma once

#include <QHash>

#include "ui/wizard_page.h"

class QPushButton;

namespace stbflash {

class CRunLogDialog;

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

  // What a screen reader calls a "Done" mark whose status line shows
  // `status`: "Synchronisation done" and the like.
  static QString StepDoneName(const QString& status);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SetUpAccessibility();
  void NameDoneMark(QLabel* done);

  // Each "Done" mark and the status line it belongs to.
  QHash<QLabel*, QLabel*> m_doneLines;
  void StartRunLog();

  QPushButton* m_logButton = nullptr;
  CRunLogDialog* m_runLog = nullptr;
};

}  // namespace stbflash
