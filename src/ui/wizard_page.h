// What the three wizard pages have in common: the side picture on the left,
// the content area beside it, and the handlers the sheet calls when the page
// becomes current and when Back, Next or Finished is pressed.
#pragma once

#include <QWidget>

#include "ui/dialog_units.h"

class QBoxLayout;
class QLabel;

namespace stbflash {

class CMyPropertySheet;

// What a screen reader says for a control: its name and, on request, its
// description. The visible text stays as it is; the name leaves out what
// only the eye needs (the arrows of "< Back", the "&" of a mnemonic).
void SetAccessible(QWidget* control, const QString& name, const QString& description);

// `label` names `control`: its mnemonic moves the focus there, and screen
// readers on Linux take a list's name only from this relation (Qt reports a
// combo box's current entry as its name there, whatever its own name says).
// The control's name and description are set as SetAccessible does, the
// name being the label's text without its "&".
void SetBuddy(QLabel* label, QWidget* control, const QString& description);

// A text that the run changes while the operator waits. Its name is its
// text, so screen readers hear of every change, and they are told again
// when it appears. kAlert texts report a failure: they take the alert role,
// which screen readers read out as soon as it shows.
enum class LiveText { kStatus, kAlert };
void MarkLiveText(QLabel* label, LiveText kind, const QString& description);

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

}  // namespace stbflash
