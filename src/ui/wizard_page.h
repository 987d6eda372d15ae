// What the three wizard pages have in common: the side picture on the left,
// the content area beside it, and the handlers the sheet calls when the page
// becomes current and when Back, Next or Finished is pressed.
#pragma once

#include <QWidget>

#include "ui/dialog_units.h"

class CMyPropertySheet;
class QBoxLayout;
class QLabel;

// Page indices, in the sheet's fixed order.
enum WizardPageIndex : int { kPageConfigure = 0, kPageTransfer = 1, kPageBurn = 2 };

class CWizardPage : public QWidget {
  Q_OBJECT

 public:
  // Result of the navigation handlers that keeps the current page.
  static constexpr int kStay = -1;

  explicit CWizardPage(CMyPropertySheet& sheet);

  virtual void OnSetActive() = 0;
  // Each returns the index of the page to show next, or kStay.
  virtual int OnWizardBack() { return kStay; }
  virtual int OnWizardNext() { return kStay; }
  // True ends the wizard.
  virtual bool OnWizardFinish() { return false; }

  // A plain-text label named by its control id, as the threads address it.
  static QLabel* NewControlLabel(int id, const QString& text, QWidget* parent);

 protected:
  // The picture takes the left column; the returned layout is the content
  // area, whose left edge lies `contentLeft` dialog units from the page's.
  QBoxLayout* BuildFrame(int contentLeft);

  CMyPropertySheet& m_sheet;
  DialogUnits m_dlu;
};
