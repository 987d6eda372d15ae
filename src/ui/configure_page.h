// The Configure page: serial port, bit rate, parity, operation, file and
// "Include Bootloader". The choices are the run's settings (BoxRun::Settings); the
// page refreshes its controls from them and reads them back the way a
// dialog data exchange does.
#pragma once

#include <string>

#include "session/shared_state.h"
#include "ui/page_reporter.h"
#include "ui/wizard_page.h"

class QCheckBox;
class QDragEnterEvent;
class QDropEvent;
class QMimeData;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace stbflash {

class CMyPropertyPage1 : public CWizardPage {
  Q_OBJECT

 public:
  explicit CMyPropertyPage1(CMyPropertySheet& sheet);

  // Controls to settings (save) or settings to controls.
  void DoDataExchange(bool save);
  void OnSetActive() override;
  int OnWizardNext() override;

  // Stores the choices the controls show for the next start of the wizard.
  void RememberChoices() const;
  // Folder put in front of the system paths that describe the ports ("" for
  // the machine itself); tests point it at a fake tree.
  static void SetPortDescriptionRoot(const std::string& root);

  int GetPortNumber() const { return m_state.m_nPortSel + 1; }
  int GetBaudRate() const { return m_state.m_nBaudRate; }
  int GetParity() const { return m_state.m_nParity; }

 private:
  void SetDefaults();
  void BuildComGroup(QBoxLayout* content);
  void BuildFileRows(QBoxLayout* content);
  void OnInitDialog();
  void OnPortSelChange(int index);
  void OnRateSelChange(int index);
  void OnParitySelChange(int index);
  void OnOperationSelChange(int index);
  void OnBrowse();
  bool CheckPage();
  bool ConfirmDumpOverwrite();
  void RestoreChoices();
  QString DroppedFirmware(const QMimeData* data) const;

 protected:
  // A firmware file dropped on the page is taken as a browsed one.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  SharedState& m_state;
  // The lists' selections as the controls exchange them; the run's settings
  // are the values they stand for (m_state).
  int m_nPortIndex = 0;
  int m_nRateIndex = 12;
  int m_nParityIndex = 1;
  QComboBox* m_port = nullptr;
  QComboBox* m_rate = nullptr;
  QComboBox* m_parity = nullptr;
  QComboBox* m_operation = nullptr;
  QLineEdit* m_file = nullptr;
  QPushButton* m_browse = nullptr;
  QCheckBox* m_includeBoot = nullptr;
  bool m_bFirstActive = true;
  // The last file chosen in the Save As dialog, which has asked already
  // whether an existing one may be replaced.
  std::string m_strSaveAsChoice;
};

}  // namespace stbflash
