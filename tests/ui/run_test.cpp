// Whole runs through the wizard against the real stbsim: the operator's
// clicks on the real widgets, the connect thread and the worker behind
// them, checked on what the pages show and on the box's flash and trace.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bringup/bringup_timing.h"
#include "firmware_builder.h"
#include "link/serial_port.h"
#include "operations/handshake.h"
#include "private_dir.h"
#include "recording_observer.h"
#include "session/shared_state.h"
#include "sim_process.h"
#include "ui/run_log_view.h"
#include "ui/wizard_run_observer.h"
#include "ui/wizard_sheet.h"
#include "wizard_driver.h"

using namespace stbflash;

namespace {

using uitest::Bar;
using uitest::ButtonStates;
using uitest::Choose;
using uitest::Click;
using uitest::Label;
using uitest::SheetButton;
using uitest::WaitFor;
using Bytes = std::vector<std::uint8_t>;

const QString kStem = QStringLiteral("STB NURM Upgrade 2.2.0 ");
const QString kDownloadWarning = QStringLiteral(
    "Warning:\n\nClick \"Next\" to start burning. Old data will be lost. And the process CAN NOT be interrupted. "
    "Click \"Back\" to re-download.");
const QString kDumpFinished = QStringLiteral(
    "STB data dump finished successfully .\n\nClick \"Next\" to do other actions.\n\nClick \"Finished\" to exit.");
constexpr int kRunLimitMs = 60000;  // a whole run; generous for sanitizer builds
constexpr int kFlashSize = 256 * 1024;
// A firmware that the line's real rate (--pace) moves in well under a
// second, for the runs that have to see a download through.
constexpr std::size_t kPacedFirmwareSize = 32 * 1024;
constexpr std::size_t kPacedBootSize = 8 * 1024;

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Records every text a label shows while the test runs, including the
// passing ones (the threads change them faster than a test looks).
class TextHistory : public QObject {
 public:
  explicit TextHistory(QLabel* label) : m_label(label) {
    connect(&m_timer, &QTimer::timeout, this, &TextHistory::Sample);
    m_timer.start(1);
  }
  // Every text seen so far, ending with the one shown now (the last change
  // may have come after the timer's last look).
  const QStringList& Texts() {
    Sample();
    return m_texts;
  }

 private:
  void Sample() {
    QString now = m_label->isHidden() ? QString() : m_label->text();
    if (m_texts.isEmpty() || m_texts.back() != now) m_texts << now;
  }

  QLabel* m_label;
  QTimer m_timer;
  QStringList m_texts;
};

// Every control that gets the focus while it lives, in order: what a screen
// reader announces as the run moves it.
class FocusHistory {
 public:
  FocusHistory() {
    m_connection = QObject::connect(qApp, &QApplication::focusChanged, [this](QWidget*, QWidget* now) {
      if (now) m_controls << now;
    });
  }
  ~FocusHistory() { QObject::disconnect(m_connection); }
  const QList<QWidget*>& Controls() const { return m_controls; }

 private:
  QMetaObject::Connection m_connection;
  QList<QWidget*> m_controls;
};

// A previous run of the wizard's run, still going when the operator starts
// the next one and held until the test releases it: its worker, started on
// a box of its own that already runs the protocol program, has the download
// in that box and waits for the go-ahead. Release declines the burn; the
// worker then closes the port and clears the busy flag, as at every end. Its
// events go to a recorder rather than the pages, and at its end it hands the
// run back to the pages' observer.
class PreviousRun {
 public:
  PreviousRun(BoxRun& run, const std::string& firmware, std::size_t bootSize)
      : m_run(run), m_pages(run.SharedSession().observer.load()) {
    SimProcess::Options options;
    options.args = {"--state", "protocol", "--flash-size", std::to_string(kFlashSize)};
    m_box = std::make_unique<SimProcess>(options);
    if (!m_box->Ok()) return;
    SharedState& settings = run.Settings();
    settings.m_strPortPath = m_box->LinkPath();
    settings.m_nOperation = 0;
    settings.m_strFileName = firmware;
    settings.m_bIncludeBoot = 0;
    settings.m_nBootChunkSize = static_cast<int>(bootSize);
    m_events.m_onEvent = [this](const stbtest::RunEvent& event) {
      if (event.kind == stbtest::RunEvent::kRunEnd) m_run.SetObserver(m_pages);
    };
    run.SetObserver(&m_events);
    run.StartWorker();
  }
  PreviousRun(const PreviousRun&) = delete;
  PreviousRun& operator=(const PreviousRun&) = delete;

  bool Ok() const { return m_box->Ok(); }
  const std::string& Error() const { return m_box->Error(); }
  bool WaitHeld() const { return m_events.WaitFor(stbtest::RunEvent::kBurnQuestion, kRunLimitMs); }
  void Release() { m_run.Decline(); }
  std::optional<bool> RunEnd() const { return m_events.RunEnd(); }
  std::string Describe() const { return m_events.Describe(); }

 private:
  BoxRun& m_run;
  RunObserver* m_pages;
  std::unique_ptr<SimProcess> m_box;
  stbtest::RecordingObserver m_events;
};

class WizardRun : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_dir.ok()); }

  void TearDown() override {
    m_sheet.reset();  // ends any run still going, and waits for the run's thread
    m_previous.reset();
    m_sim.reset();
    ClearPreferredPorts();
  }

  // Starts the box (OFF, reset by the "operator" shortly after the first
  // byte) and the wizard with the box's line as its first port.
  void Start(std::vector<std::string> simArgs = {}) {
    simArgs.insert(simArgs.end(), {"--flash-size", std::to_string(kFlashSize)});
    if (std::find(simArgs.begin(), simArgs.end(), "--reset-after") == simArgs.end()) {
      simArgs.insert(simArgs.end(), {"--reset-after", "30"});
    }
    // The loader drops a frame that pauses mid-way; on a loaded machine the
    // host's thread can be descheduled for longer than the default 4 ms.
    simArgs.insert(simArgs.end(), {"--frame-gap", "100"});
    m_sim = std::make_unique<SimProcess>(simArgs);
    ASSERT_TRUE(m_sim->Ok()) << m_sim->Error();
    ClearPreferredPorts();
    SetPreferredPort(m_sim->LinkPath());
    m_sheet = std::make_unique<CMyPropertySheet>(QStringLiteral("Upgrade"));
    Settings().m_strProjectDir = STBFLASH_EXAMPLES_DIR;
    // The simulated box runs a code image at once.
    BringupTimingSet& bringup = m_sheet->Run().BringupTimes();
    bringup.m_nImageRunMs = 20;
    bringup.m_nScriptLineMs = 2;
    bringup.m_nBeforeModeMs = 5;
    bringup.m_nBeforeRunMs = 5;
    // The box answers a loader read at once; on a loaded machine (parallel
    // tests, sanitizer builds) its process may still be scheduled late, and
    // that must not turn into a failed memory setting or mode byte.
    bringup.m_nReadByteMs = 1000;
    HandshakeLimits& handshake = m_sheet->Run().Handshake();
    handshake.settleMs = 50;
    handshake.beforeCommandMs = 20;
    handshake.beforeBannerMs = 20;
    m_sheet->show();
  }

  template <typename T>
  T* Page1Control(const char* id) {
    return m_sheet->Page1().findChild<T*>(QString::fromLatin1(id));
  }
  QPushButton* Button(int command) { return SheetButton(*m_sheet, command); }
  QLabel* Text(int id) { return Label(*m_sheet, id); }
  // The wizard's run: the operator's choices and flags, its port.
  SharedState& Settings() { return m_sheet->Run().Settings(); }
  int CancelFlag() { return m_sheet->Run().SharedSession().GetCancelFlag(); }
  bool PortOpen() { return m_sheet->Run().Port().IsOpen(); }

  // A firmware file: a boot-loader chunk and three images.
  std::string Firmware(std::size_t size = 96 * 1024, std::size_t bootSize = 16 * 1024) {
    m_firmware = stbtest::StandardFirmware(size, bootSize);
    m_firmwareBytes = m_firmware.Build();
    std::string path = m_dir / "firmware.abs";
    EXPECT_TRUE(stbtest::WriteBytes(path, m_firmwareBytes));
    return path;
  }

  // Key presses and the focus need an active window, as the operator's
  // clicks on it make it.
  void Activate() {
    m_sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_sheet.get()));
  }

  // Back after a failure, as the keyboard gives it: Return on Back, which the
  // failure focused. Back disables itself under the focus, which goes to
  // Next on the Configure page, never to Exit, where the next Return would
  // end the program.
  void BackByKeyboard() {
    Activate();
    ASSERT_EQ(QApplication::focusWidget(), Button(CMyPropertySheet::kCmdBack));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_EQ(m_sheet->ActivePage(), kPageConfigure);
    EXPECT_EQ(QApplication::focusWidget(), Button(CMyPropertySheet::kCmdNext));
  }

  void Browse(const std::string& path) {
    m_driver.PlanFile(QString::fromStdString(path));
    Click(Page1Control<QPushButton>("1009"));
  }

  // Configure page: choose the operation and the file, then Next.
  void Configure(int operation, const std::string& path) {
    ASSERT_EQ(m_sheet->ActivePage(), kPageConfigure);
    Choose(Page1Control<QComboBox>("1005"), operation);
    Browse(path);
    Activate();
    ASSERT_TRUE(Button(CMyPropertySheet::kCmdNext)->isEnabled());
    Click(Button(CMyPropertySheet::kCmdNext));
    ASSERT_EQ(m_sheet->ActivePage(), kPageTransfer);
  }

  // Waits for `condition` while the run goes on; gives up at once when the
  // run fails instead.
  template <typename Condition>
  bool WaitForRun(Condition condition) {
    return WaitFor([&] { return condition() || !Text(kCtlFailureText)->isHidden(); }, kRunLimitMs) && condition();
  }
  bool WaitDownloaded() {
    return WaitForRun([&] { return !Text(kCtlResultText)->isHidden() && ButtonStates(*m_sheet) == "11001"; });
  }
  bool WaitFailure(const QString& text) {
    return WaitFor(
        [&] {
          return !Text(kCtlFailureText)->isHidden() && Text(kCtlFailureText)->text() == text &&
                 ButtonStates(*m_sheet) == "10001" && Settings().m_bBusy.load() == 0;
        },
        kRunLimitMs);
  }
  bool WaitIdle() {
    return WaitFor([&] { return !m_sheet->Run().ThreadsRunning(); }, kRunLimitMs);
  }
  // What the Transfer page shows, for failed expectations.
  std::string Shown() {
    QStringList pieces{"buttons " + ButtonStates(*m_sheet)};
    for (int id : {kCtlStatus1, kCtlStatus3, kCtlFailureText}) {
      if (!Text(id)->isHidden()) pieces << Text(id)->text();
    }
    return pieces.join(" | ").toStdString();
  }
  bool BoxSaw(const std::string& needle) { return !m_sim->TraceMatching(needle).empty(); }

  // After Start: a previous run of the wizard's run, held at the go-ahead.
  void StartPreviousRun() {
    const std::string firmware = Firmware(kPacedFirmwareSize, kPacedBootSize);
    m_previous = std::make_unique<PreviousRun>(m_sheet->Run(), firmware, m_firmware.ChunkSize(0));
    ASSERT_TRUE(m_previous->Ok()) << m_previous->Error();
    ASSERT_TRUE(m_previous->WaitHeld()) << m_previous->Describe();
  }

  stbtest::PrivateDir m_dir;
  uitest::ModalDriver m_driver;
  std::unique_ptr<SimProcess> m_sim;
  // Destroyed after the sheet, whose end waits for the run's thread.
  std::unique_ptr<PreviousRun> m_previous;
  std::unique_ptr<CMyPropertySheet> m_sheet;
  stbtest::FirmwareBuilder m_firmware;
  Bytes m_firmwareBytes;
};

TEST_F(WizardRun, UpgradeDownloadsBurnsAndReturnsToConfigure) {
  Start();
  std::string path = Firmware();
  TextHistory status1(Text(kCtlStatus1));
  TextHistory percent(Text(kCtlTransferPct));
  TextHistory time(Text(kCtlTransferTime));
  Configure(0, path);

  EXPECT_EQ(m_sheet->windowTitle(), kStem + " - Step 2: Download");
  EXPECT_EQ(ButtonStates(*m_sheet), "00011");
  EXPECT_EQ(QApplication::focusWidget(), Button(CMyPropertySheet::kCmdCancel));

  FocusHistory focus;
  ASSERT_TRUE(WaitDownloaded()) << Shown();
  EXPECT_EQ(Text(kCtlResultText)->text(), kDownloadWarning);
  // From Cancel straight to Next.
  EXPECT_EQ(focus.Controls(), QList<QWidget*>{Button(CMyPropertySheet::kCmdNext)});
  EXPECT_TRUE(status1.Texts().contains("Synchronizing STBs ...\nPlease reset target!"))
      << status1.Texts().join("|").toStdString();
  EXPECT_EQ(Text(kCtlStatus1)->text(), "Check serial port status ...");
  EXPECT_FALSE(Text(kCtlDone1)->isHidden());
  EXPECT_EQ(Text(kCtlStatus3)->text(), "Start downloading ...");
  EXPECT_FALSE(Text(kCtlDone3)->isHidden());
  EXPECT_TRUE(Text(kCtlStatus2)->isHidden());
  EXPECT_TRUE(Text(kCtlDone2)->isHidden());
  EXPECT_TRUE(Text(kCtlFailureText)->isHidden());
  EXPECT_EQ(Bar(*m_sheet, kCtlTransferBar)->value(), 100);
  EXPECT_EQ(Text(kCtlTransferPct)->text(), "100%");
  // The percentage went up step by step and never back.
  const QStringList& shown = percent.Texts();
  EXPECT_GE(shown.size(), 2);
  int last = -1;
  for (const QString& text : shown) {
    if (text.isEmpty()) continue;  // hidden
    const int value = QString(text).remove('%').toInt();
    EXPECT_GE(value, last) << shown.join("|").toStdString();
    last = value;
  }
  EXPECT_EQ(last, 100);
  // Beside it, the time: from "0:00 elapsed" at the start to the finished
  // download's elapsed time and rate.
  const QRegularExpression finishedTime(QStringLiteral(R"(^\d+:\d\d elapsed, [0-9.]+ (B|kB|MB)/s$)"));
  EXPECT_TRUE(time.Texts().contains("0:00 elapsed")) << time.Texts().join("|").toStdString();
  EXPECT_FALSE(Text(kCtlTransferTime)->isHidden());
  EXPECT_TRUE(finishedTime.match(Text(kCtlTransferTime)->text()).hasMatch())
      << Text(kCtlTransferTime)->text().toStdString();

  Click(Button(CMyPropertySheet::kCmdNext));
  ASSERT_EQ(m_sheet->ActivePage(), kPageBurn);
  // Nothing of the page takes the focus while it burns; Exit does not get it.
  EXPECT_EQ(QApplication::focusWidget(), nullptr);
  EXPECT_TRUE(Label(*m_sheet, kCtlBurnTime)->isHidden());
  EXPECT_EQ(m_sheet->windowTitle(), kStem + " - Step 3: Burn");
  QLabel* success = Label(*m_sheet, kCtlBurnSuccess);
  ASSERT_TRUE(WaitFor([&] { return !success->isHidden() && ButtonStates(*m_sheet) == "01101"; }, kRunLimitMs))
      << ButtonStates(*m_sheet).toStdString();
  EXPECT_FALSE(Label(*m_sheet, kCtlBurnWarning)->isHidden());
  EXPECT_TRUE(Label(*m_sheet, kCtlBurnFailure)->isHidden());
  EXPECT_EQ(Label(*m_sheet, kCtlBurnPct)->text(), "100%");
  EXPECT_EQ(Bar(*m_sheet, kCtlBurnBar)->value(), 100);
  EXPECT_FALSE(Label(*m_sheet, kCtlBurnTime)->isHidden());
  EXPECT_TRUE(finishedTime.match(Label(*m_sheet, kCtlBurnTime)->text()).hasMatch())
      << Label(*m_sheet, kCtlBurnTime)->text().toStdString();

  // The flash holds the file from the end of the boot-loader chunk on.
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Settings().m_bBusy.load(), 0);
  EXPECT_FALSE(PortOpen());
  const std::size_t boot = m_firmware.ChunkSize(0);
  Bytes flash = m_sim->ReadFlash();
  ASSERT_GE(flash.size(), m_firmwareBytes.size());
  EXPECT_TRUE(std::equal(m_firmwareBytes.begin() + boot, m_firmwareBytes.end(), flash.begin() + boot));
  EXPECT_TRUE(BoxSaw("reboot"));

  // The burn's end gives the focus to Next, and Return there goes on.
  ASSERT_EQ(QApplication::focusWidget(), Button(CMyPropertySheet::kCmdNext));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(m_sheet->ActivePage(), kPageConfigure);
  EXPECT_EQ(QApplication::focusWidget(), Button(CMyPropertySheet::kCmdNext));
  EXPECT_EQ(m_sheet->windowTitle(), kStem + " - Step 1: Configure");
  EXPECT_EQ(ButtonStates(*m_sheet), "01001");
  EXPECT_EQ(Page1Control<QLineEdit>("1008")->text().toStdString(), path);
}

// A dump ends with the file written and Next and Finished offered; Next
// returns to Configure with the choices kept, and a second run starts clean.
TEST_F(WizardRun, DumpWritesTheFileAndOffersNextAndFinish) {
  Start();
  std::string path = m_dir / "dump.bin";
  Configure(1, path);
  EXPECT_EQ(m_sheet->windowTitle(), kStem + " - Step 2: Data dump");
  EXPECT_EQ(m_driver.fileDialogs, std::vector{QFileDialog::AcceptSave});

  auto finished = [&] { return Text(kCtlResultText)->text() == kDumpFinished && !Text(kCtlResultText)->isHidden(); };
  ASSERT_TRUE(WaitForRun([&] { return finished() && ButtonStates(*m_sheet) == "01101"; })) << Shown();
  EXPECT_EQ(m_sheet->focusWidget(), Button(CMyPropertySheet::kCmdNext));
  EXPECT_EQ(Text(kCtlStatus3)->text(), "STB data dumping ...");
  EXPECT_FALSE(Text(kCtlDone3)->isHidden());
  EXPECT_EQ(Text(kCtlTransferPct)->text(), "100%");
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(ReadFile(path), m_sim->ReadFlash());

  Click(Button(CMyPropertySheet::kCmdNext));
  ASSERT_EQ(m_sheet->ActivePage(), kPageConfigure);
  EXPECT_EQ(Page1Control<QComboBox>("1005")->currentText(), "Data dump");
  EXPECT_EQ(Page1Control<QLineEdit>("1008")->text().toStdString(), path);
  EXPECT_FALSE(Page1Control<QCheckBox>("1001")->isEnabled());

  // Second run: the page shows nothing of the first until this run shows it.
  std::remove(path.c_str());
  Click(Button(CMyPropertySheet::kCmdNext));
  ASSERT_EQ(m_sheet->ActivePage(), kPageTransfer);
  for (int id : std::initializer_list<int>{kCtlStatus3, kCtlDone3, kCtlTransferPct, kCtlTransferTime, kCtlResultText}) {
    EXPECT_TRUE(Text(id)->isHidden()) << id;
  }
  EXPECT_TRUE(Bar(*m_sheet, kCtlTransferBar)->isHidden());
  ASSERT_TRUE(WaitForRun([&] { return finished() && ButtonStates(*m_sheet) == "01101"; })) << Shown();

  QSignalSpy ended(m_sheet.get(), &QDialog::finished);
  Click(Button(CMyPropertySheet::kCmdFinish));
  EXPECT_EQ(ended.count(), 1);
  EXPECT_TRUE(m_sheet->HasEnded());
  EXPECT_TRUE(m_driver.messages.empty()) << m_driver.Texts().join("|").toStdString();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(ReadFile(path), m_sim->ReadFlash());
}

// The port chosen is the port opened: a device that appears after the list
// was filled (an adapter plugged in, here a name put first in the port
// table) does not shift the run onto another device.
TEST_F(WizardRun, RunOpensTheListedDeviceWhenThePortTableChanges) {
  Start();
  SetPreferredPort("/dev/stbflash-plugged-in-later");
  ASSERT_EQ(PortTable().front(), "/dev/stbflash-plugged-in-later");
  std::string path = m_dir / "dump.bin";
  Configure(1, path);
  auto finished = [&] { return Text(kCtlResultText)->text() == kDumpFinished && !Text(kCtlResultText)->isHidden(); };
  ASSERT_TRUE(WaitForRun(finished)) << Shown();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(ReadFile(path), m_sim->ReadFlash());
}

// The Transfer page's "Log" opens the run's log, which the run's events and
// the protocol layers' lines reach while the run goes on (here the box
// refuses the dump command once, and the command is sent again); "Save..."
// keeps it in a file, and a file it cannot write is left alone.
TEST_F(WizardRun, LogShowsTheRunsEventsAndProtocolLinesAndSavesThem) {
  Start({"--fail-command", "dump:16:1"});
  const std::string dump = m_dir / "dump.bin";
  Configure(1, dump);
  auto* open = m_sheet->Page2().findChild<QPushButton*>(QStringLiteral("runLogButton"));
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->text(), "Log");
  Click(open);
  CRunLogDialog& log = m_sheet->Page2().RunLog();
  ASSERT_TRUE(log.isVisible());
  QPlainTextEdit* view = log.View();
  EXPECT_TRUE(view->isReadOnly());
  auto shows = [&](const QString& text) { return view->toPlainText().contains(text); };

  ASSERT_TRUE(WaitFor([&] { return shows("protocol[0] ->Error:"); }, kRunLimitMs)) << view->toPlainText().toStdString();
  auto finished = [&] { return Text(kCtlResultText)->text() == kDumpFinished && !Text(kCtlResultText)->isHidden(); };
  ASSERT_TRUE(WaitForRun(finished)) << Shown();
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(WaitFor([&] { return shows("run ended: done"); })) << view->toPlainText().toStdString();
  const QStringList lines = view->toPlainText().split('\n');
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_TRUE(lines[0].endsWith(QString::fromStdString(" run: Data dump, port " + m_sim->LinkPath() +
                                                       ", 115200 bit/s, parity Even, file " + dump)))
      << lines[0].toStdString();
  for (const char* text : {"synchronise: Synchronizing STBs ... Please reset target!", "serial-test: Done",
                           "dump: STB data dumping ...", "in execute command:dump", "dump: Done"}) {
    EXPECT_TRUE(shows(QString::fromLatin1(text))) << text << "\n" << view->toPlainText().toStdString();
  }

  const std::string saved = m_dir / "run.log";
  m_driver.PlanFile(QString::fromStdString(saved));
  Click(log.findChild<QPushButton*>(QStringLiteral("runLogSave")));
  QFile file(QString::fromStdString(saved));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(file.readAll()), view->toPlainText() + "\n");

  // Where it cannot be written (a folder), nothing is replaced.
  QString why;
  EXPECT_FALSE(log.SaveTo(QString::fromStdString(m_dir.path()), &why));
  EXPECT_FALSE(why.isEmpty());
  EXPECT_TRUE(QFileInfo(QString::fromStdString(m_dir.path())).isDir());

  // A new run starts a new log.
  Click(Button(CMyPropertySheet::kCmdNext));
  ASSERT_EQ(m_sheet->ActivePage(), kPageConfigure);
  std::remove(dump.c_str());
  Click(Button(CMyPropertySheet::kCmdNext));
  ASSERT_EQ(m_sheet->ActivePage(), kPageTransfer);
  EXPECT_FALSE(shows("run ended")) << view->toPlainText().toStdString();
  ASSERT_TRUE(WaitForRun(finished)) << Shown();
  ASSERT_TRUE(WaitIdle());
}

TEST_F(WizardRun, BackAfterDownloadAbandonsTheBurn) {
  Start();
  Configure(0, Firmware());
  ASSERT_TRUE(WaitDownloaded()) << Shown();
  Click(Button(CMyPropertySheet::kCmdBack));
  EXPECT_EQ(m_sheet->ActivePage(), kPageConfigure);
  ASSERT_EQ(m_driver.messages.size(), 1u);
  EXPECT_EQ(m_driver.messages[0].text, "You will cancel upgradeing! ");
  EXPECT_EQ(m_driver.messages[0].title, CMyPropertySheet::kProgramName);
  EXPECT_EQ(m_driver.messages[0].icon, QMessageBox::Warning);

  // The worker wakes, burns nothing, sends no reboot and ends.
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(CancelFlag(), 0);
  EXPECT_EQ(Settings().m_bBusy.load(), 0);
  EXPECT_FALSE(PortOpen());
  EXPECT_FALSE(BoxSaw("burn"));
  EXPECT_FALSE(BoxSaw("reboot"));
  EXPECT_EQ(m_sim->ReadFlash(), Bytes(kFlashSize, 0xFF));
}

struct CancelCase {
  const char* name;
  int operation;
  std::vector<std::string> simArgs;
  int cancelAt;  // control that is shown once the step to cancel runs
  const char* question;
  const char* failure;
};

// Test names in listings show the case's name, not its bytes.
void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class WizardCancel : public WizardRun, public ::testing::WithParamInterface<CancelCase> {};

// Cancel asks first; No changes nothing, Yes lets the running step stop at
// its next look at the flag and report its own text, after which only Back
// is enabled.
TEST_P(WizardCancel, AsksAndTheRunReportsTheCancel) {
  const CancelCase& c = GetParam();
  Start(c.simArgs);
  Configure(c.operation, c.operation == 0 ? Firmware() : m_dir / "dump.bin");
  ASSERT_TRUE(WaitForRun([&] { return !Text(c.cancelAt)->isHidden(); })) << Shown();

  m_driver.PlanAnswer(QMessageBox::No);
  Click(Button(CMyPropertySheet::kCmdCancel));
  ASSERT_EQ(m_driver.messages.size(), 1u);
  EXPECT_EQ(m_driver.messages[0].text, c.question);
  EXPECT_EQ(m_driver.messages[0].title, "Abort");
  EXPECT_TRUE(m_driver.messages[0].yesNo);
  EXPECT_EQ(m_driver.messages[0].icon, QMessageBox::Warning);
  EXPECT_EQ(CancelFlag(), 0);
  EXPECT_EQ(Settings().m_bStopped.load(), 0);
  EXPECT_EQ(ButtonStates(*m_sheet), "00011");

  Click(Button(CMyPropertySheet::kCmdCancel));  // Yes
  EXPECT_EQ(m_sheet->ActivePage(), kPageTransfer);
  ASSERT_TRUE(WaitFailure(QString::fromLatin1(c.failure))) << Shown();
  EXPECT_EQ(CancelFlag(), 0);
  EXPECT_EQ(Settings().m_bStopped.load(), 1);
  ASSERT_TRUE(WaitIdle());
  EXPECT_FALSE(PortOpen());
  EXPECT_FALSE(BoxSaw("burn"));
  BackByKeyboard();
}

INSTANTIATE_TEST_SUITE_P(Steps, WizardCancel,
                         ::testing::Values(
                             // The box is never reset: the wizard keeps synchronising.
                             CancelCase{"Synchronising",
                                        0,
                                        {"--reset-after", "600000"},
                                        kCtlStatus1,
                                        "Downloading..., are you sure to cancel?",
                                        "User cancel connecting.\n\nClick \"Back\" to try again."},
                             // At the line's real rate the transfer takes seconds.
                             CancelCase{"Downloading",
                                        0,
                                        {"--pace"},
                                        kCtlTransferPct,
                                        "Downloading..., are you sure to cancel?",
                                        "User cancel data downloading.\n\nClick \"Back\" to try again."},
                             // The dump turns a cancel inside its transfer into its own failure.
                             CancelCase{"Dumping",
                                        1,
                                        {"--pace"},
                                        kCtlTransferPct,
                                        "Dumping..., are you sure to cancel?",
                                        "Dumping STB data is failed.\n\nClick \"Back\" to try again."}),
                         [](const ::testing::TestParamInfo<CancelCase>& info) { return std::string(info.param.name); });

// The question stays open while the download ends. Yes then comes too late:
// the run is waiting for the go-ahead and must stay abandonable by Back.
TEST_F(WizardRun, CancelAnsweredAfterTheDownloadEndedChangesNothing) {
  Start({"--pace"});
  Configure(0, Firmware(kPacedFirmwareSize, kPacedBootSize));
  ASSERT_TRUE(WaitForRun([&] { return !Text(kCtlTransferPct)->isHidden(); })) << Shown();
  m_driver.HoldUntil([&] { return ButtonStates(*m_sheet) == "11001" && !Text(kCtlResultText)->isHidden(); });
  Click(Button(CMyPropertySheet::kCmdCancel));  // Yes, once the download is in
  ASSERT_EQ(m_driver.messages.size(), 1u);
  EXPECT_EQ(CancelFlag(), 0);
  EXPECT_EQ(Settings().m_bStopped.load(), 0);
  EXPECT_EQ(ButtonStates(*m_sheet), "11001");

  Click(Button(CMyPropertySheet::kCmdBack));
  EXPECT_EQ(m_driver.messages.back().text, "You will cancel upgradeing! ");
  ASSERT_TRUE(WaitIdle());
  EXPECT_FALSE(BoxSaw("burn"));
  EXPECT_EQ(CancelFlag(), 0);
}

struct FailureCase {
  const char* name;
  std::vector<std::string> simArgs;
  const char* failure;
  const char* status1;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class WizardFailure : public WizardRun, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(WizardFailure, ShowsTheTextWithOnlyBackEnabled) {
  const FailureCase& c = GetParam();
  Start(c.simArgs);
  m_sheet->Run().Handshake().attempts = 2;
  Configure(0, Firmware());
  FocusHistory focus;
  ASSERT_TRUE(WaitFailure(QString::fromLatin1(c.failure))) << Shown();
  EXPECT_EQ(Text(kCtlStatus1)->text(), c.status1);
  // From Cancel straight to Back.
  EXPECT_EQ(focus.Controls(), QList<QWidget*>{Button(CMyPropertySheet::kCmdBack)});
  ASSERT_TRUE(WaitIdle());
  EXPECT_FALSE(PortOpen());

  BackByKeyboard();
  EXPECT_EQ(ButtonStates(*m_sheet), "01001");
}

INSTANTIATE_TEST_SUITE_P(Steps, WizardFailure,
                         ::testing::Values(FailureCase{"Handshake",
                                                       {"--withhold-banner", "5"},
                                                       "Opening serial port is failed.\n\nClick \"Back\" to try again.",
                                                       "COM Test Error!"},
                                           FailureCase{"Transfer",
                                                       {"--fail-command", "transfer:16"},
                                                       "Downloading data is failed.\n\nClick \"Back\" to try again.",
                                                       "Check serial port status ..."}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(WizardRun, BurnFailureLeavesOnlyBackAndStillReboots) {
  Start({"--fail-command", "burn:16"});
  Configure(0, Firmware());
  ASSERT_TRUE(WaitDownloaded()) << Shown();
  Click(Button(CMyPropertySheet::kCmdNext));
  ASSERT_EQ(m_sheet->ActivePage(), kPageBurn);
  EXPECT_EQ(ButtonStates(*m_sheet), "00001");
  QLabel* failure = Label(*m_sheet, kCtlBurnFailure);
  ASSERT_TRUE(WaitFor([&] { return !failure->isHidden() && ButtonStates(*m_sheet) == "10001"; }, kRunLimitMs));
  // With why: the box's code and its text.
  EXPECT_EQ(failure->text(),
            "Burning flash is failed.\n\nClick \"Back\" to try again.\n\nerror 16: Can not open serial port!");
  EXPECT_TRUE(Label(*m_sheet, kCtlBurnSuccess)->isHidden());
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(BoxSaw("reboot"));

  // The failure's Back takes the focus, which stayed with no control while
  // the page burned.
  BackByKeyboard();
  EXPECT_EQ(ButtonStates(*m_sheet), "01001");
}

// Exit during a run asks; No leaves the run undisturbed, Yes ends the wizard
// and the run with it: the worker waiting for the go-ahead gives up without
// burning, and the port is closed.
TEST_F(WizardRun, ExitDuringRunAsksAndEndsTheRunCleanly) {
  Start({"--pace"});
  Configure(0, Firmware(kPacedFirmwareSize, kPacedBootSize));
  ASSERT_TRUE(WaitForRun([&] { return !Text(kCtlTransferPct)->isHidden(); })) << Shown();
  m_driver.PlanAnswer(QMessageBox::No);
  Click(Button(CMyPropertySheet::kCmdExit));
  ASSERT_EQ(m_driver.Texts(), QStringList{"Are you sure to exit?"});
  EXPECT_EQ(CancelFlag(), 0);
  ASSERT_TRUE(WaitDownloaded()) << Shown();

  Click(Button(CMyPropertySheet::kCmdExit));  // Yes
  EXPECT_TRUE(m_sheet->HasEnded());
  EXPECT_FALSE(m_sheet->isVisible());
  EXPECT_FALSE(m_sheet->Run().ThreadsRunning());
  EXPECT_FALSE(PortOpen());
  EXPECT_FALSE(BoxSaw("burn"));
}

// The next run starts only after the previous run's thread has ended, so
// that its closing of the port cannot close the new run's port.
TEST_F(WizardRun, NewRunWaitsForThePreviousRunsThread) {
  Start();
  StartPreviousRun();
  std::string path = m_dir / "dump.bin";
  Configure(1, path);
  // Let the sheet look at the previous run at least once.
  QCoreApplication::processEvents();
  EXPECT_TRUE(m_sheet->Run().ThreadsRunning());
  EXPECT_TRUE(Text(kCtlStatus1)->isHidden());

  m_previous->Release();
  ASSERT_TRUE(WaitForRun([&] { return Text(kCtlResultText)->text() == kDumpFinished; })) << Shown();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(m_previous->RunEnd(), std::optional<bool>(false)) << m_previous->Describe();
  EXPECT_EQ(ReadFile(path), m_sim->ReadFlash());
  EXPECT_TRUE(m_driver.messages.empty()) << m_driver.Texts().join("|").toStdString();
}

// When the previous run's thread outlives the wait, the new run fails as a
// port that does not open, with only Back; no connect sequence starts and
// the box hears nothing. Once it has ended, the next try goes through.
TEST_F(WizardRun, NewRunFailsWhenThePreviousRunOutlivesTheWait) {
  Start();
  StartPreviousRun();
  std::string path = m_dir / "dump.bin";
  m_sheet->SetPreviousRunWaitMs(100);
  Configure(1, path);
  const QString failure = QStringLiteral("Opening serial port is failed.\n\nClick \"Back\" to try again.");
  ASSERT_TRUE(WaitFor([&] {
    return !Text(kCtlFailureText)->isHidden() && Text(kCtlFailureText)->text() == failure &&
           ButtonStates(*m_sheet) == "10001";
  })) << Shown();
  EXPECT_EQ(m_sheet->focusWidget(), Button(CMyPropertySheet::kCmdBack));
  EXPECT_EQ(Settings().m_bStopped.load(), 1);
  EXPECT_TRUE(m_sheet->Run().ThreadsRunning());
  EXPECT_EQ(Settings().m_bBusy.load(), 1) << "the busy flag stays the previous run's";
  EXPECT_TRUE(Text(kCtlStatus1)->isHidden());
  EXPECT_FALSE(BoxSaw("off first byte"));

  m_previous->Release();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Settings().m_bBusy.load(), 0);
  Click(Button(CMyPropertySheet::kCmdBack));
  ASSERT_EQ(m_sheet->ActivePage(), kPageConfigure);
  Click(Button(CMyPropertySheet::kCmdNext));
  ASSERT_EQ(m_sheet->ActivePage(), kPageTransfer);
  ASSERT_TRUE(WaitForRun([&] { return Text(kCtlResultText)->text() == kDumpFinished; })) << Shown();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(ReadFile(path), m_sim->ReadFlash());
  EXPECT_TRUE(m_driver.messages.empty()) << m_driver.Texts().join("|").toStdString();
}

}  // namespace
