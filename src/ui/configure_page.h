// The Configure page: serial port, bit rate, parity, operation, file and
// "Include Bootloader". The choices are the run's settings (BoxRun::Settings); the
// page refreshes its controls from them and reads them back the way a
// dialog data exchange does.
#pragma once

#include <QComboBox>
#include <string>

#include "session/shared_state.h"
#include "ui/page_reporter.h"
#include "ui/wizard_page.h"

class QCheckBox;
class QDragEnterEvent;
class QDropEvent;
class QMimeData;
class QLineEdit;
class QPushButton;

namespace stbflash {

// The port list. An entry is a device's name (its path without "/dev/"),
// followed by what the system says the device is. The closed list shows the
// current entry to its width: the description is cut first, at its end,
// then the name is shortened in its middle, where the long names under
// /dev/serial differ least. The entries themselves, and with them what a
// screen reader says, stay whole; their tooltip and description give the
// whole path.
class CPortList : public QComboBox {
  Q_OBJECT

 public:
  // Item roles beside the display text.
  static constexpr int kPathRole = Qt::UserRole;      // the device path
  static constexpr int kNameRole = Qt::UserRole + 1;  // the name shown for it

  using QComboBox::QComboBox;
  void AddPort(const std::string& path, const QString& description);
  // The device path of entry `index` (empty for none).
  std::string PortPath(int index) const;
  // The current entry as the closed list shows it.
  QString ShownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int TextWidth() const;
};

class CMyPropertyPage1 : public CWizardPage {
  Q_OBJECT

 public:
  explicit CMyPropertyPage1(CMyPropertySheet& sheet);

  // Controls to settings (save) or settings to controls.
  void DoDataExchange(bool save);
  void OnSetActive() override;
  int OnWizardNext() override;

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
  CPortList* m_port = nullptr;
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
