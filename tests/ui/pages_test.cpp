// The wizard's own behaviour, without a box: the Configure page, the sheet's
// rules for Escape, Exit and the close box, the Transfer page's failure
// state, and the reporting interface driven from other threads.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "firmware_builder.h"
#include "link/serial_port.h"
#include "private_dir.h"
#include "session/shared_state.h"
#include "ui/run_log_view.h"
#include "ui/wizard_reporter.h"
#include "ui/wizard_sheet.h"
#include "wizard_driver.h"

using namespace stbflash;

namespace {

using uitest::ButtonStates;
using uitest::Choose;
using uitest::Click;
using uitest::Label;
using uitest::SeenMessage;
using uitest::SheetButton;
using uitest::WaitFor;

const QString kStem = QStringLiteral("STB NURM Upgrade 2.2.0 ");

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class WizardPages : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.ok());
    ClearPreferredPorts();
    SetPreferredPort("/dev/stbflash-test-port");
    MakeSheet();
  }

  void TearDown() override {
    m_sheet.reset();  // ends its run, and waits for the run's thread
    ClearPreferredPorts();
  }

  void MakeSheet() {
    // One sheet at a time: the threads' changes go to the newest, and the
    // old one lets go of them as it ends.
    m_sheet.reset();
    m_sheet = std::make_unique<CMyPropertySheet>(QStringLiteral("Upgrade"));
    // An empty project folder: a run fails at once for want of set-up files.
    Settings().m_strProjectDir = m_dir.path();
    m_sheet->show();
  }

  template <typename T>
  T* Page1Control(const char* id) {
    return m_sheet->Page1().findChild<T*>(QString::fromLatin1(id));
  }

  // Writes a firmware file and returns its path.
  QString Firmware(const std::string& name, const stbtest::FirmwareBuilder& fw) {
    std::string path = m_dir / name;
    EXPECT_TRUE(stbtest::WriteBytes(path, fw.Build()));
    return QString::fromStdString(path);
  }

  // Browse with the driver choosing `path`.
  void BrowseTo(const QString& path) {
    m_driver.PlanFile(path);
    Click(Page1Control<QPushButton>("1009"));
  }

  QPushButton* Button(int command) { return SheetButton(*m_sheet, command); }
  // As the operator's clicks on it do: key presses and focus need an active
  // window.
  void Activate() {
    m_sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_sheet.get()));
  }
  // Next on the Configure page, with a run that fails for want of set-up
  // files; returns once the run has ended.
  void RunThatFails() {
    Click(Button(12324));
    ASSERT_EQ(m_sheet->ActivePage(), kPageTransfer);
    ASSERT_TRUE(WaitFor([&] { return Settings().m_bStopped.load() == 1 && !m_sheet->Run().ThreadsRunning(); }));
  }
  // The sheet's run: the operator's choices and flags, what its thread shares.
  SharedState& Settings() { return m_sheet->Run().Settings(); }
  RunSession& RunState() { return m_sheet->Run().SharedSession(); }
  // The run's settings as a new wizard starts.
  void ExpectDefaultSettings() {
    EXPECT_EQ(RunState().GetPortNumber(), 1);
    EXPECT_EQ(RunState().GetBaudRate(), 115200);
    EXPECT_EQ(RunState().GetParity(), 2);
    EXPECT_EQ(Settings().m_nOperation, 0);
    EXPECT_TRUE(Settings().m_strFileName.empty());
    EXPECT_EQ(Settings().m_bIncludeBoot, 0);
  }

  stbtest::PrivateDir m_dir;
  uitest::ModalDriver m_driver;
  std::unique_ptr<CMyPropertySheet> m_sheet;
};

TEST_F(WizardPages, ConfigureStartsWithDefaults) {
  EXPECT_EQ(m_sheet->windowTitle(), kStem + " - Step 1: Configure");
  EXPECT_EQ(m_sheet->windowTitle(), QStringLiteral("STB NURM Upgrade 2.2.0  - Step 1: Configure"));

  const std::pair<int, const char*> buttons[] = {
      {12323, "< Back"}, {12324, "Next >"}, {12325, "Finished"}, {2, "Cancel"}, {9, "Exit"}};
  for (const auto& [command, text] : buttons) {
    ASSERT_NE(Button(command), nullptr) << command;
    EXPECT_EQ(Button(command)->text(), QString::fromLatin1(text));
    EXPECT_TRUE(Button(command)->isVisible()) << command;
  }
  EXPECT_EQ(ButtonStates(*m_sheet), "00001");

  auto* port = Page1Control<QComboBox>("1039");
  std::vector<std::string> table = PortTable();
  ASSERT_EQ(port->count(), static_cast<int>(table.size()));
  EXPECT_EQ(port->itemText(0), "stbflash-test-port");
  EXPECT_EQ(port->itemData(0, Qt::ToolTipRole).toString(), "/dev/stbflash-test-port");
  EXPECT_EQ(port->currentIndex(), 0);

  auto* rate = Page1Control<QComboBox>("1040");
  ASSERT_EQ(rate->count(), 13);
  EXPECT_EQ(rate->itemText(0), "110");
  EXPECT_EQ(rate->currentText(), "115200");
  auto* parity = Page1Control<QComboBox>("1041");
  QStringList parities;
  for (int i = 0; i < parity->count(); ++i) parities << parity->itemText(i);
  EXPECT_EQ(parities, QStringList({"None", "Even", "Odd", "Mark", "Space"}));
  EXPECT_EQ(parity->currentText(), "Even");
  auto* operation = Page1Control<QComboBox>("1005");
  ASSERT_EQ(operation->count(), 2);
  EXPECT_EQ(operation->itemText(1), "Data dump");
  EXPECT_EQ(operation->currentText(), "Upgrade");
  EXPECT_TRUE(Page1Control<QLineEdit>("1008")->text().isEmpty());
  auto* boot = Page1Control<QCheckBox>("1001");
  EXPECT_EQ(boot->text(), "&Include Bootloader");
  EXPECT_FALSE(boot->isChecked());
  EXPECT_TRUE(boot->isEnabled());
  EXPECT_EQ(Page1Control<QPushButton>("1009")->text(), "Browse");
  EXPECT_EQ(Page1Control<QLabel>("1028")->text(), "&File");

  ExpectDefaultSettings();
  EXPECT_EQ(Settings().m_bBusy.load(), 0);
}

TEST_F(WizardPages, ListChoicesStoreTheirSettings) {
  auto* rate = Page1Control<QComboBox>("1040");
  for (int index = 0; index < 13; ++index) {
    Choose(rate, index);
    EXPECT_EQ(RunState().GetBaudRate(), kRateTable[index]) << index;
  }
  const int parityCodes[] = {0, 2, 1, 3, 4};  // None, Even, Odd, Mark, Space
  auto* parity = Page1Control<QComboBox>("1041");
  for (int index = 0; index < 5; ++index) {
    Choose(parity, index);
    EXPECT_EQ(RunState().GetParity(), parityCodes[index]) << parity->itemText(index).toStdString();
  }
  // A list that reports no selection leaves the settings alone.
  Choose(parity, -1);
  EXPECT_EQ(RunState().GetParity(), 4);
}

TEST_F(WizardPages, PortListHoldsAtMostThirtyTwoAndTheLastIsPortThirtyTwo) {
  for (int i = 0; i < 40; ++i) SetPreferredPort("/dev/stbflash-fake" + std::to_string(i));
  MakeSheet();
  auto* port = Page1Control<QComboBox>("1039");
  ASSERT_EQ(port->count(), 32);
  EXPECT_EQ(port->itemText(0), "stbflash-fake39");  // the most recently named comes first
  Choose(port, 31);
  EXPECT_EQ(RunState().GetPortNumber(), 32);
}

TEST_F(WizardPages, OnlyBrowseEnablesNext) {
  auto* file = Page1Control<QLineEdit>("1008");
  QTest::keyClicks(file, "/tmp/typed.abs");
  EXPECT_FALSE(Button(12324)->isEnabled());

  BrowseTo(QString());  // cancelled
  ASSERT_EQ(m_driver.fileDialogs.size(), 1u);
  EXPECT_EQ(m_driver.fileDialogs[0], QFileDialog::AcceptOpen);
  EXPECT_FALSE(Button(12324)->isEnabled());

  QString path = Firmware("good.abs", stbtest::StandardFirmware(8192, 1024));
  BrowseTo(path);
  EXPECT_TRUE(Button(12324)->isEnabled());
  EXPECT_EQ(file->text(), path);
  EXPECT_EQ(Settings().m_strFileName, path.toStdString());
}

TEST_F(WizardPages, DataDumpDisablesBootloaderAndBrowsesForSaving) {
  auto* boot = Page1Control<QCheckBox>("1001");
  auto* operation = Page1Control<QComboBox>("1005");
  Click(boot);
  ASSERT_TRUE(boot->isChecked());

  Choose(operation, 1);
  EXPECT_EQ(Settings().m_nOperation, 1);
  EXPECT_FALSE(boot->isEnabled());
  EXPECT_TRUE(boot->isChecked());
  BrowseTo(QString());

  Choose(operation, 0);
  EXPECT_TRUE(boot->isEnabled());
  BrowseTo(QString());
  EXPECT_EQ(m_driver.fileDialogs, (std::vector{QFileDialog::AcceptSave, QFileDialog::AcceptOpen}));
}

TEST_F(WizardPages, NextRefusesBrokenFirmwareAndEmptyName) {
  // The box's details say why, as `stbflash check` does.
  const std::pair<stbtest::FirmwareDefect, const char*> defects[] = {
      {stbtest::FirmwareDefect::kBadChecksum, ": chunk 2 at 0x00000400: checksum does not match"},
      {stbtest::FirmwareDefect::kNoBootLoader, ": no boot-loader chunk (0xE3000010 or 0x23010010)"},
  };
  for (const auto& [defect, why] : defects) {
    SCOPED_TRACE(stbtest::DefectName(defect));
    stbtest::FirmwareBuilder fw = stbtest::StandardFirmware(8192, 1024);
    stbtest::ApplyDefect(fw, defect, 1);
    const QString path = Firmware("broken.abs", fw);
    BrowseTo(path);
    ASSERT_TRUE(Button(12324)->isEnabled());
    Click(Button(12324));
    ASSERT_FALSE(m_driver.messages.empty());
    EXPECT_EQ(m_driver.messages.back().text, "Wrong file!");
    EXPECT_EQ(m_driver.messages.back().title, CMyPropertySheet::kProgramName);
    EXPECT_EQ(m_driver.messages.back().details, path + QString::fromLatin1(why));
    EXPECT_EQ(m_sheet->ActivePage(), kPageConfigure);
    EXPECT_FALSE(Button(12324)->isEnabled());
    // The clicked Next is disabled: the focus goes to the page's first
    // control, not along the buttons to Exit.
    EXPECT_EQ(m_sheet->focusWidget(), Page1Control<QComboBox>("1039"));
  }

  // A name cleared from the field after Browse.
  BrowseTo(Firmware("good.abs", stbtest::StandardFirmware(8192, 1024)));
  Page1Control<QLineEdit>("1008")->clear();
  Click(Button(12324));
  EXPECT_EQ(m_driver.messages.back().text, "Please enter bin file name to upgrade(dump)!");
  EXPECT_EQ(m_driver.messages.back().title, "Warning");
  EXPECT_EQ(m_driver.messages.back().icon, QMessageBox::Warning);
  EXPECT_EQ(m_sheet->ActivePage(), kPageConfigure);
  EXPECT_FALSE(Button(12324)->isEnabled());
}

// Next with a good file starts a run; in a project folder without set-up
// files the run fails at once, which shows the Transfer page's failure state.
TEST_F(WizardPages, RunFailureLeavesOnlyBackAndBackReturnsQuietly) {
  stbtest::FirmwareBuilder fw;
  fw.AddBootLoader(2000, stbtest::kAltBootChunkId).AddImage(0x01, 3000);
  BrowseTo(Firmware("alt.abs", fw));
  Choose(Page1Control<QComboBox>("1040"), 9);  // 38400
  Click(Button(12324));
  EXPECT_EQ(Settings().m_nBootChunkSize, static_cast<int>(fw.ChunkSize(0)));
  ASSERT_EQ(m_sheet->ActivePage(), kPageTransfer);
  EXPECT_EQ(m_sheet->windowTitle(), kStem + " - Step 2: Download");

  QLabel* failure = Label(*m_sheet, kCtlFailureText);
  ASSERT_TRUE(WaitFor([&] { return failure->isVisible() && Settings().m_bStopped.load() == 1; }));
  EXPECT_TRUE(failure->text().endsWith("\n\nClick \"Back\" to try again.")) << failure->text().toStdString();
  EXPECT_EQ(ButtonStates(*m_sheet), "10001");
  EXPECT_EQ(m_sheet->focusWidget(), Button(12323));
  EXPECT_EQ(Settings().m_bBusy.load(), 0);
  EXPECT_EQ(RunState().GetCancelFlag(), 0);

  // Escape changes nothing here either.
  QTest::keyClick(m_sheet.get(), Qt::Key_Escape);
  EXPECT_TRUE(m_sheet->isVisible());
  EXPECT_EQ(m_sheet->ActivePage(), kPageTransfer);

  const std::size_t messagesBefore = m_driver.messages.size();
  Click(Button(12323));
  EXPECT_EQ(m_sheet->ActivePage(), kPageConfigure);
  EXPECT_EQ(m_driver.messages.size(), messagesBefore);
  EXPECT_EQ(RunState().GetCancelFlag(), 0);
  EXPECT_EQ(m_sheet->windowTitle(), kStem + " - Step 1: Configure");
  EXPECT_EQ(ButtonStates(*m_sheet), "01001");
  EXPECT_EQ(Page1Control<QComboBox>("1040")->currentText(), "38400");
  EXPECT_EQ(RunState().GetBaudRate(), 38400);
}

// The dump replaces its file. A name that did not come through the Save As
// dialog (the firmware left from Upgrade, or a typed one) is asked about
// before the run, with the dialog's own question; No stays on Configure.
class DumpOverwrite : public WizardPages {
 protected:
  // An existing file with known bytes.
  std::string Existing(const std::string& name) {
    std::string path = m_dir / name;
    EXPECT_TRUE(stbtest::WriteBytes(path, kOldBytes));
    return path;
  }
  bool Unchanged(const std::string& path) { return ReadFile(path) == kOldBytes; }
  static QString Question(const std::string& name) {
    return QString::fromStdString(name) + " already exists.\nDo you want to replace it?";
  }
  // Next on the Configure page; returns the questions it asked.
  QStringList Next(QMessageBox::StandardButton answer = QMessageBox::Yes) {
    const std::size_t before = m_driver.messages.size();
    m_driver.PlanAnswer(answer);
    Click(Button(12324));
    QStringList asked;
    for (std::size_t i = before; i < m_driver.messages.size(); ++i) asked << m_driver.messages[i].text;
    return asked;
  }
  // Lets the run that Next started fail (no set-up files) and goes back.
  void BackAfterTheRun() {
    ASSERT_EQ(m_sheet->ActivePage(), kPageTransfer);
    ASSERT_TRUE(WaitFor([&] { return Settings().m_bStopped.load() == 1 && !m_sheet->Run().ThreadsRunning(); }));
    Click(Button(12323));
    ASSERT_EQ(m_sheet->ActivePage(), kPageConfigure);
  }
  void TypeName(const std::string& path) {
    auto* field = Page1Control<QLineEdit>("1008");
    field->clear();
    QTest::keyClicks(field, QString::fromStdString(path));
  }

  const std::vector<std::uint8_t> kOldBytes = {'o', 'l', 'd', 0, 1, 2};
};

TEST_F(DumpOverwrite, FirmwareLeftFromUpgradeOrATypedNameIsAskedAbout) {
  stbtest::FirmwareBuilder fw = stbtest::StandardFirmware(8192, 1024);
  const std::string firmware = m_dir / "firmware.abs";
  ASSERT_TRUE(stbtest::WriteBytes(firmware, fw.Build()));
  BrowseTo(QString::fromStdString(firmware));  // Open dialog: nothing to replace
  Choose(Page1Control<QComboBox>("1005"), 1);

  EXPECT_EQ(Next(QMessageBox::No), QStringList{Question("firmware.abs")});
  const SeenMessage& asked = m_driver.messages.back();
  EXPECT_EQ(asked.title, "Save As");
  EXPECT_TRUE(asked.yesNo);
  EXPECT_EQ(asked.icon, QMessageBox::Warning);
  EXPECT_EQ(m_sheet->ActivePage(), kPageConfigure);
  EXPECT_TRUE(Button(12324)->isEnabled()) << "No leaves the choice of another name";
  EXPECT_EQ(ReadFile(firmware), fw.Build());

  const std::string typed = Existing("typed.bin");
  TypeName(typed);
  EXPECT_EQ(Next(QMessageBox::No), QStringList{Question("typed.bin")});
  EXPECT_EQ(m_sheet->ActivePage(), kPageConfigure);
  EXPECT_EQ(Next(QMessageBox::Yes), QStringList{Question("typed.bin")});
  EXPECT_EQ(m_sheet->ActivePage(), kPageTransfer);
  BackAfterTheRun();
  EXPECT_TRUE(Unchanged(typed));  // the run failed before the dump

  // A name of a file that does not exist is not asked about.
  TypeName(m_dir / "new.bin");
  EXPECT_EQ(Next(), QStringList{});
  EXPECT_EQ(m_sheet->ActivePage(), kPageTransfer);
  BackAfterTheRun();
}

// The Save As dialog asks before it lets an existing file be chosen (the
// question this page repeats); Next then does not ask again.
TEST_F(DumpOverwrite, FileChosenInSaveAsIsNotAskedAgain) {
  Choose(Page1Control<QComboBox>("1005"), 1);
  const std::string chosen = Existing("chosen.bin");
  BrowseTo(QString::fromStdString(chosen));
  ASSERT_EQ(m_driver.fileDialogs, std::vector{QFileDialog::AcceptSave});
  ASSERT_EQ(m_driver.messages.size(), 1u);
  const SeenMessage dialogAsked = m_driver.messages[0];
  EXPECT_EQ(dialogAsked.text, Question("chosen.bin"));
  EXPECT_TRUE(dialogAsked.yesNo);
  EXPECT_EQ(Page1Control<QLineEdit>("1008")->text().toStdString(), chosen);

  EXPECT_EQ(Next(), QStringList{});
  EXPECT_EQ(m_sheet->ActivePage(), kPageTransfer);
  BackAfterTheRun();
  // Back on the page with the same name: still not asked.
  EXPECT_EQ(Next(), QStringList{});
  BackAfterTheRun();

  // The page's own question is the dialog's.
  TypeName(Existing("other.bin"));
  EXPECT_EQ(Next(QMessageBox::No), QStringList{Question("other.bin")});
  EXPECT_EQ(m_driver.messages.back().title, dialogAsked.title);
  EXPECT_EQ(m_driver.messages.back().icon, dialogAsked.icon);
  EXPECT_TRUE(Unchanged(chosen));
}

// Nothing of one wizard reaches the next: after a run with other choices on
// every control, a new wizard shows the defaults.
TEST_F(WizardPages, NewWizardShowsTheDefaultsAfterARunWithOtherChoices) {
  SetPreferredPort("/dev/stbflash-first-port");
  MakeSheet();
  Choose(Page1Control<QComboBox>("1039"), 1);  // /dev/stbflash-test-port
  Choose(Page1Control<QComboBox>("1040"), 9);  // 38400
  Choose(Page1Control<QComboBox>("1041"), 2);  // Odd
  Click(Page1Control<QCheckBox>("1001"));
  Choose(Page1Control<QComboBox>("1005"), 1);  // Data dump
  BrowseTo(QString::fromStdString(m_dir / "dump.bin"));
  RunThatFails();
  Click(Button(12323));
  ASSERT_EQ(m_sheet->ActivePage(), kPageConfigure);
  ASSERT_EQ(Settings().m_strPortPath, "/dev/stbflash-test-port");
  Click(Button(9));
  ASSERT_TRUE(m_sheet->HasEnded());

  MakeSheet();
  EXPECT_EQ(Page1Control<QComboBox>("1039")->currentIndex(), 0);
  EXPECT_EQ(Settings().m_strPortPath, "/dev/stbflash-first-port");
  EXPECT_EQ(Page1Control<QComboBox>("1040")->currentText(), "115200");
  EXPECT_EQ(Page1Control<QComboBox>("1041")->currentText(), "Even");
  EXPECT_EQ(Page1Control<QComboBox>("1005")->currentText(), "Upgrade");
  EXPECT_TRUE(Page1Control<QLineEdit>("1008")->text().isEmpty());
  EXPECT_FALSE(Page1Control<QCheckBox>("1001")->isChecked());
  EXPECT_TRUE(Page1Control<QCheckBox>("1001")->isEnabled());
  EXPECT_EQ(ButtonStates(*m_sheet), "00001");
  ExpectDefaultSettings();
}

// After a failure the focus is on Back; Back disables itself under the
// focus, which goes to Next, so Enter there starts the next run rather than
// pressing Exit.
TEST_F(WizardPages, AfterAFailureEnterGoesBackAndThenNextNeverToExit) {
  BrowseTo(Firmware("good.abs", stbtest::StandardFirmware(8192, 1024)));
  Activate();
  RunThatFails();
  ASSERT_EQ(QApplication::focusWidget(), Button(12323));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_EQ(m_sheet->ActivePage(), kPageConfigure);
  EXPECT_EQ(QApplication::focusWidget(), Button(12324));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_FALSE(m_sheet->HasEnded());
  EXPECT_EQ(m_sheet->ActivePage(), kPageTransfer);
  EXPECT_TRUE(WaitFor([&] { return Settings().m_bStopped.load() == 1 && !m_sheet->Run().ThreadsRunning(); }));
}

// While the Burn page burns, none of its controls takes the focus; wherever
// a Tab (or the window's activation) puts it meanwhile, on Exit, the only
// control enabled, the burn's end gives it to the button the page then
// expects.
TEST_F(WizardPages, BurnsEndGivesTheFocusToTheButtonThePageExpects) {
  PageEventAdapter pages(CWizardReporter::Instance());
  for (bool ok : {true, false}) {
    SCOPED_TRACE(ok ? "success" : "failure");
    MakeSheet();
    Activate();
    m_sheet->SetActivePage(kPageBurn);
    EXPECT_EQ(QApplication::focusWidget(), nullptr);
    QTest::keyClick(m_sheet.get(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), Button(9));
    pages.OnOperationEnd(RunStep::kBurn, ok, "");
    QPushButton* expected = Button(ok ? 12324 : 12323);
    WaitFor([&] { return QApplication::focusWidget() == expected; });
    EXPECT_EQ(QApplication::focusWidget(), expected);
  }
}

// The run's log window, left open, takes none of the sheet's keys: Return
// in a field presses Next, not a button of the log; Alt+F reaches the file
// field. In the log itself Return presses the button with the focus.
TEST_F(WizardPages, LogWindowLeftOpenTakesNoKeysOfTheSheet) {
  BrowseTo(Firmware("good.abs", stbtest::StandardFirmware(8192, 1024)));
  RunThatFails();
  Click(m_sheet->Page2().findChild<QPushButton*>(QStringLiteral("runLogButton")));
  CRunLogDialog& log = m_sheet->Page2().RunLog();
  ASSERT_TRUE(log.isVisible());
  Click(Button(12323));
  ASSERT_EQ(m_sheet->ActivePage(), kPageConfigure);
  Activate();
  ASSERT_TRUE(log.isVisible());

  auto* file = Page1Control<QLineEdit>("1008");
  QTest::keyClick(m_sheet.get(), Qt::Key_F, Qt::AltModifier);
  EXPECT_EQ(QApplication::focusWidget(), file);
  const std::size_t dialogsBefore = m_driver.fileDialogs.size();
  QTest::keyClick(file, Qt::Key_Return);
  EXPECT_EQ(m_driver.fileDialogs.size(), dialogsBefore) << "the log's Save... was pressed";
  EXPECT_TRUE(log.isVisible());
  EXPECT_EQ(m_sheet->ActivePage(), kPageTransfer);
  EXPECT_TRUE(WaitFor([&] { return Settings().m_bStopped.load() == 1 && !m_sheet->Run().ThreadsRunning(); }));

  auto* close = log.findChild<QPushButton*>(QStringLiteral("runLogClose"));
  close->setFocus();
  QTest::keyClick(close, Qt::Key_Return);
  EXPECT_FALSE(log.isVisible());
}

// A device path too long for the list is shortened in its middle in the
// closed list, where a description goes first; the entry, its tooltip and
// its description keep it whole, and the choice is still the device.
TEST_F(WizardPages, LongDevicePathIsShortenedInItsMiddle) {
  namespace fs = std::filesystem;
  stbtest::PrivateDir root;
  ASSERT_TRUE(root.ok());
  const std::string described = "/dev/ttyACM7";
  fs::create_directories(fs::path(root.path()) / "dev/serial/by-id");
  fs::create_symlink("../../ttyACM7",
                     fs::path(root.path()) / "dev/serial/by-id/usb-Acme_Serial_Console_Board_1234-if00");
  const std::string longPath = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.4.2:1.0-port0";
  CMyPropertyPage1::SetPortDescriptionRoot(root.path());
  SetPreferredPort("/dev/ttyX9");
  SetPreferredPort(described);
  SetPreferredPort(longPath);
  MakeSheet();
  CMyPropertyPage1::SetPortDescriptionRoot(std::string());
  auto* port = qobject_cast<CPortList*>(Page1Control<QComboBox>("1039"));
  ASSERT_NE(port, nullptr);
  const QFontMetrics metrics = port->fontMetrics();
  const QString ellipsis(QChar(0x2026));

  const struct {
    int index;
    std::string path;
    QString entry;                 // what a screen reader says
    QString whole;                 // tooltip and description
    QString shownStart, shownEnd;  // the closed list's text around its "...", if any
  } cases[] = {
      {0, longPath, QString::fromStdString(longPath).mid(5), QString::fromStdString(longPath), "serial/", "port0"},
      {1, described, "ttyACM7 \u2014 usb-Acme_Serial_Console_Board_1234-if00",
       "/dev/ttyACM7 \u2014 usb-Acme_Serial_Console_Board_1234-if00", "ttyACM7 \u2014 ", ellipsis},
      {2, "/dev/ttyX9", "ttyX9", "/dev/ttyX9", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Choose(port, c.index);
    EXPECT_EQ(Settings().m_strPortPath, c.path);
    EXPECT_EQ(port->itemText(c.index), c.entry);
    EXPECT_EQ(port->itemData(c.index, Qt::ToolTipRole).toString(), c.whole);
    EXPECT_EQ(port->itemData(c.index, Qt::AccessibleDescriptionRole).toString(), c.whole);
    EXPECT_EQ(port->toolTip(), c.whole);
    const QString shown = port->ShownText();
    if (c.shownStart.isEmpty()) {
      EXPECT_EQ(shown, c.entry);
      continue;
    }
    EXPECT_LT(metrics.horizontalAdvance(shown), port->width()) << shown.toStdString();
    EXPECT_EQ(shown.count(ellipsis), 1) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(c.shownStart)) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(c.shownEnd)) << shown.toStdString();
  }
}

// A file dropped on the page (here on its file field) is taken as a browsed
// one: it fills the field and enables Next, whose check then judges it. Drags
// the page cannot take are refused at once.
TEST_F(WizardPages, DroppedFirmwareIsTakenAsABrowsedOne) {
  auto* field = Page1Control<QLineEdit>("1008");
  auto drop = [&](const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    const QPoint at = field->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field, &dropped);
    return dropped.isAccepted();
  };
  auto local = [](const QString& path) { return QUrl::fromLocalFile(path); };

  stbtest::FirmwareBuilder broken = stbtest::StandardFirmware(8192, 1024);
  stbtest::ApplyDefect(broken, stbtest::FirmwareDefect::kBadChecksum, 2);
  const QString wrong = Firmware("wrong.abs", broken);
  ASSERT_TRUE(drop({local(wrong)}));
  EXPECT_EQ(field->text(), wrong);
  ASSERT_TRUE(Button(12324)->isEnabled());
  Click(Button(12324));
  ASSERT_EQ(m_driver.messages.size(), 1u);
  EXPECT_EQ(m_driver.messages[0].text, "Wrong file!");
  EXPECT_TRUE(m_driver.messages[0].details.startsWith(wrong + ": chunk 3 at 0x"))
      << m_driver.messages[0].details.toStdString();
  EXPECT_TRUE(m_driver.messages[0].details.endsWith("checksum does not match"));
  EXPECT_FALSE(Button(12324)->isEnabled());

  const QString good = Firmware("good.abs", stbtest::StandardFirmware(8192, 1024));
  const struct {
    const char* name;
    QList<QUrl> urls;
    int operation;
  } refused[] = {
      {"folder", {local(QString::fromStdString(m_dir.path()))}, 0},
      {"missing file", {local(QString::fromStdString(m_dir / "missing.abs"))}, 0},
      {"two files", {local(good), local(wrong)}, 0},
      {"remote file", {QUrl(QStringLiteral("https://example.com/good.abs"))}, 0},
      {"data dump", {local(good)}, 1},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    Choose(Page1Control<QComboBox>("1005"), c.operation);
    EXPECT_FALSE(drop(c.urls));
    EXPECT_EQ(field->text(), wrong);
    EXPECT_FALSE(Button(12324)->isEnabled());
  }
  Choose(Page1Control<QComboBox>("1005"), 0);

  ASSERT_TRUE(drop({local(good)}));
  EXPECT_EQ(field->text(), good);
  ASSERT_TRUE(Button(12324)->isEnabled());
  Click(Button(12324));
  EXPECT_EQ(m_sheet->ActivePage(), kPageTransfer);
  EXPECT_EQ(m_driver.messages.size(), 1u);
  EXPECT_EQ(Settings().m_nBootChunkSize, 1024);
  EXPECT_TRUE(WaitFor([&] { return Settings().m_bStopped.load() == 1 && !m_sheet->Run().ThreadsRunning(); }));
}

// Port entries say what the device is where the system tells (here a fake
// sysfs and by-id tree); the choice stays the device path.
TEST_F(WizardPages, PortEntriesCarryTheDeviceDescription) {
  namespace fs = std::filesystem;
  stbtest::PrivateDir root;
  ASSERT_TRUE(root.ok());
  const fs::path usb = fs::path(root.path()) / "sys/devices/pci0/usb1/1-1";
  fs::create_directories(usb / "1-1:1.0/ttyUSB9");
  std::ofstream(usb / "idVendor") << "0403\n";
  std::ofstream(usb / "manufacturer") << "FTDI\n";
  std::ofstream(usb / "product") << "FT232R USB UART\n";
  fs::create_directories(fs::path(root.path()) / "sys/class/tty/ttyUSB9");
  fs::create_symlink("../../../devices/pci0/usb1/1-1/1-1:1.0/ttyUSB9",
                     fs::path(root.path()) / "sys/class/tty/ttyUSB9/device");
  fs::create_directories(fs::path(root.path()) / "dev/serial/by-id");
  fs::create_symlink("../../ttyACM4", fs::path(root.path()) / "dev/serial/by-id/usb-Acme_Board_42-if00");

  CMyPropertyPage1::SetPortDescriptionRoot(root.path());
  SetPreferredPort("/dev/ttyACM4");
  SetPreferredPort("/dev/ttyUSB9");
  MakeSheet();
  CMyPropertyPage1::SetPortDescriptionRoot(std::string());
  auto* port = Page1Control<QComboBox>("1039");
  ASSERT_GE(port->count(), 3);
  EXPECT_EQ(port->itemText(0), QStringLiteral("ttyUSB9 \u2014 FTDI FT232R USB UART"));
  EXPECT_EQ(port->itemText(1), QStringLiteral("ttyACM4 \u2014 usb-Acme_Board_42-if00"));
  EXPECT_EQ(port->itemText(2), "stbflash-test-port");
  Choose(port, 1);
  EXPECT_EQ(Settings().m_strPortPath, "/dev/ttyACM4");
  EXPECT_EQ(RunState().GetPortNumber(), 2);
}

TEST_F(WizardPages, EscapeChangesNothing) {
  QTest::keyClick(m_sheet.get(), Qt::Key_Escape);
  QTest::keyClick(Page1Control<QComboBox>("1039"), Qt::Key_Escape);
  EXPECT_TRUE(m_sheet->isVisible());
  EXPECT_FALSE(m_sheet->HasEnded());
  EXPECT_EQ(m_sheet->ActivePage(), kPageConfigure);
}

TEST_F(WizardPages, WithoutRunExitAndCloseBoxEndAtOnce) {
  for (bool useExit : {true, false}) {
    SCOPED_TRACE(useExit ? "Exit" : "close box");
    MakeSheet();
    QSignalSpy finished(m_sheet.get(), &QDialog::finished);
    if (useExit) {
      Click(Button(9));
    } else {
      m_sheet->close();
    }
    EXPECT_TRUE(m_sheet->HasEnded());
    EXPECT_FALSE(m_sheet->isVisible());
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(m_driver.messages.empty());
  }
}

TEST_F(WizardPages, DuringRunExitAsksFirst) {
  for (bool useExit : {true, false}) {
    SCOPED_TRACE(useExit ? "Exit" : "close box");
    MakeSheet();
    m_driver.messages.clear();
    Settings().m_bBusy.store(1);
    auto leave = [&] { useExit ? Click(Button(9)) : static_cast<void>(m_sheet->close()); };
    m_driver.PlanAnswer(QMessageBox::No);
    leave();
    ASSERT_EQ(m_driver.messages.size(), 1u);
    EXPECT_EQ(m_driver.messages[0].text, "Are you sure to exit?");
    EXPECT_EQ(m_driver.messages[0].title, "Exit");
    EXPECT_TRUE(m_driver.messages[0].yesNo);
    EXPECT_EQ(m_driver.messages[0].icon, QMessageBox::Warning);
    EXPECT_FALSE(m_sheet->HasEnded());
    EXPECT_TRUE(m_sheet->isVisible());

    leave();  // answered Yes
    EXPECT_TRUE(m_sheet->HasEnded());
    EXPECT_FALSE(m_sheet->isVisible());
  }
}

// A thread's changes are carried out on the UI thread before its call
// returns; the message box's answer comes back to the thread.
TEST_F(WizardPages, ThreadChangesTakeEffectBeforeTheCallReturns) {
  std::atomic<int> answer{0};
  std::atomic<bool> done{false};
  m_driver.PlanAnswer(QMessageBox::No);
  // A thread handed the sheet's run, as the run's own thread is.
  RunSession& session = RunState();
  std::thread thread([&] {
    Reporter& pages = CWizardReporter::Instance();
    pages.SetControlText(kCtlStatus1, "Synchronizing STBs ...\nPlease reset target!");
    pages.ShowControl(kCtlStatus1, true);
    pages.SetProgressRange(kCtlTransferBar, 0, 100);
    session.ShowTransferProgress(0, 100);
    pages.ShowControl(kCtlTransferPct, true);
    answer = session.Observer().Ask("Question?", "Title", kIconExclamation, kMbYesNo);
    session.ShowBurnProgress(100, 100);
    pages.EnableButton(kButtonFinish, true);
    pages.FocusButton(kButtonFinish);
    done = true;
  });
  ASSERT_TRUE(WaitFor([&] { return done.load(); }));
  thread.join();
  EXPECT_EQ(answer.load(), kAnswerNo);
  ASSERT_EQ(m_driver.messages.size(), 1u);
  EXPECT_EQ(m_driver.messages[0].title, "Title");
  EXPECT_EQ(Label(*m_sheet, kCtlStatus1)->text(), "Synchronizing STBs ...\nPlease reset target!");
  EXPECT_FALSE(Label(*m_sheet, kCtlStatus1)->isHidden());
  EXPECT_EQ(Label(*m_sheet, kCtlTransferPct)->text(), "0%");
  EXPECT_EQ(Label(*m_sheet, kCtlBurnPct)->text(), "100%");
  EXPECT_EQ(uitest::Bar(*m_sheet, kCtlBurnBar)->value(), 100);
  EXPECT_TRUE(Button(12325)->isEnabled());
  EXPECT_EQ(m_sheet->focusWidget(), Button(12325));
}

TEST_F(WizardPages, FailureReportFromAThreadLeavesOnlyBack) {
  RunSession& session = RunState();
  session.SetStopped(0);
  Settings().m_bBusy.store(1);
  session.SetCancelFlag(1);
  for (int command : {12324, 12325, 2}) Button(command)->setEnabled(true);
  std::atomic<bool> done{false};
  // Never join from this thread while the other may wait for it. The thread
  // is handed the sheet's run.
  std::thread thread([&] {
    session.ReportFailure("Downloading data is failed.\n\nClick \"Back\" to try again.");
    done = true;
  });
  ASSERT_TRUE(WaitFor([&] { return done.load() && ButtonStates(*m_sheet) == "10001"; }));
  thread.join();
  QLabel* failure = Label(*m_sheet, kCtlFailureText);
  EXPECT_EQ(failure->text(), "Downloading data is failed.\n\nClick \"Back\" to try again.");
  EXPECT_FALSE(failure->isHidden());
  EXPECT_EQ(m_sheet->focusWidget(), Button(12323));
  EXPECT_EQ(Settings().m_bBusy.load(), 0);
  EXPECT_EQ(Settings().m_bStopped.load(), 1);
  EXPECT_EQ(session.GetCancelFlag(), 0);
}

// Ending the wizard while a thread keeps changing the pages does not hang:
// from the end on, the thread's changes no longer wait for the window. (The
// run's own thread waiting for the go-ahead is stopped as the wizard ends:
// WizardRun.ExitDuringRunAsksAndEndsTheRunCleanly.)
TEST_F(WizardPages, EndingTheWizardReleasesAThreadChangingThePages) {
  RunSession& session = RunState();
  std::atomic<bool> stop{false};
  std::atomic<long> changes{0};
  std::thread painter([&] {
    for (int i = 0; !stop.load(); ++i) {
      session.ShowTransferProgress(i % 101, 100);
      ++changes;
    }
  });
  // The thread ends before the sheet and its run go, whatever happens below;
  // a window gone from the reporter releases it if it waits.
  const auto joinPainter = qScopeGuard([&] {
    CWizardReporter::Instance().Detach();
    stop = true;
    painter.join();
  });
  Settings().m_bBusy.store(1);
  ASSERT_TRUE(WaitFor([&] { return Label(*m_sheet, kCtlTransferPct)->text() == "50%"; }));

  Click(Button(9));  // answered Yes
  ASSERT_TRUE(m_sheet->HasEnded());
  EXPECT_FALSE(CWizardReporter::Instance().IsAttached());
  // No event loop serves the window from here on, and the changes go on.
  const long before = changes.load();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (changes.load() < before + 100 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_GE(changes.load(), before + 100);
}

}  // namespace
