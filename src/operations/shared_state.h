// State shared by the front end and the two background threads (connect
// thread, operation worker), and the one interface through which the core
// reaches the user.
//
// The core never includes Qt. The wizard, the command line and the tests each
// implement Reporter. Calls come from the background threads; every call but
// SetWizardButtons has taken effect when it returns (the wizard carries it
// out on its UI thread and waits), SetWizardButtons is queued.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

// Controls of the Transfer and Burn pages, by the ids the pages give them.
enum ControlId : int {
  kCtlStatus1 = 1006,  // status line 1
  kCtlDone1 = 1007,    // its "Done" mark
  kCtlStatus2 = 1008,  // status line 2 (no step shows it)
  kCtlDone2 = 1009,
  kCtlStatus3 = 1010,  // status line 3
  kCtlDone3 = 1011,
  kCtlTransferBar = 1012,  // transfer progress, 0..100
  kCtlTransferPct = 1013,  // its percentage label
  kCtlResultText = 1016,   // result text of the Transfer page
  kCtlFailureText = 1026,  // failure area of the Transfer page
  kCtlBurnWarning = 1025,  // "Start burning. DO NOT power off!"
  kCtlBurnBar = 1018,
  kCtlBurnPct = 1019,
  kCtlBurnSuccess = 1020,
  kCtlBurnFailure = 1024,
};

// The sheet's buttons. Back, Next and Finish double as the flags of
// SetWizardButtons (1, 2, 4).
enum WizardButton : int {
  kButtonBack = 1,
  kButtonNext = 2,
  kButtonFinish = 4,
  kButtonCancel = 8,
};

// Message box styles and answers.
enum MessageIcon : int { kIconNone = 0, kIconError = 1, kIconWarning = 2, kIconExclamation = 3 };
enum MessageButtons : int { kMbOk = 0, kMbYesNo = 1 };
enum MessageAnswer : int { kAnswerOk = 1, kAnswerYes = 6, kAnswerNo = 7 };

class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void SetControlText(int id, std::string_view text) = 0;
  virtual void ShowControl(int id, bool show) = 0;
  virtual void SetProgressRange(int id, int low, int high) = 0;
  virtual void SetProgressPos(int id, int pos) = 0;
  virtual void EnableButton(int button, bool enable) = 0;
  virtual void FocusButton(int button) = 0;
  // Queued: Back/Next/Finish enabled exactly as the flags say.
  virtual void SetWizardButtons(int flags) = 0;
  // Modal, owned by the sheet; returns a MessageAnswer.
  virtual int MessageBox(std::string_view text, std::string_view caption, int icon, int buttons) = 0;
};

// Auto-reset event: one Signal releases one Wait (or the next Wait when
// nobody waits yet). Stands in for the named "BurnFlashEvent".
class AutoResetEvent {
 public:
  void Signal();
  void Wait();
  // Returns true when signalled within the limit.
  bool WaitFor(std::uint32_t limitMs);

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_signalled = false;
};

// Rate and parity tables of the Configure page, in list order.
constexpr int kRateTable[13] = {110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200};
constexpr int kParityTable[5] = {0, 2, 1, 3, 4};  // None, Even, Odd, Mark, Space
constexpr const char* kParityNames[5] = {"None", "Even", "Odd", "Mark", "Space"};

// The Configure page's settings and the run flags. Settings are written only
// while no background thread runs; the flags are atomics.
struct SharedState {
  int m_nPortSel = 0;  // port table index; port number is this + 1
  // The device the run opens, resolved from the operator's choice once when
  // the run starts; every open of the run uses it, so a device plugged in or
  // pulled meanwhile cannot make the run open another one.
  std::string m_strPortPath;
  int m_nBaudRate = 115200;
  int m_nParity = 2;
  int m_nBootChunkSize = 0;
  int m_nOperation = 0;  // 0 Upgrade, 1 Data dump
  std::string m_strFileName;
  int m_nPortIndex = 0;
  int m_nRateIndex = 12;
  int m_nParityIndex = 1;
  int m_bIncludeBoot = 0;
  // Folder holding flashburn.ini, the SDRAM set-up files and the project's
  // images; empty means the program's own folder.
  std::string m_strProjectDir;
  // Offer images to the compressor before a transfer (the command line's
  // --no-compress clears it).
  int m_bCompress = 1;

  std::atomic<int> m_bBusy{0};
  std::atomic<int> m_bStopped{0};  // the Transfer page's flag
};

// Process-wide values.
extern std::atomic<int> g_bCancel;
extern AutoResetEvent* g_hBurnEvent;     // created on first entry to the Transfer page
extern std::uint32_t g_nDownloadLength;  // image length of the last download, before compression

// The state and the reporter the threads use; a front end installs both
// before starting the connect thread.
SharedState& Shared();
void SetReporter(Reporter* reporter);
Reporter& Report();
// Creates the burn event if it does not exist yet and returns it.
AutoResetEvent& OpenBurnEvent();

// Accessors used by synchronisation and the serial test.
int GetPortNumber();
const std::string& GetPortPath();
int GetBaudRate();
int GetParity();
int GetCancelFlag();
void SetCancelFlag(int value);
void SetStopped(int value);
// Cancel poll for the commands: 1 to stop.
int IsCancelRequested();

// Reporting operations built on the Reporter. A non-empty reason (why the
// port did not open, say) follows the message as a paragraph of its own.
int ReportFailure(std::string_view message, std::string_view reason = {});
// "DEVICE: why", the reason why the run's port did not open or its line
// failed, for ReportFailure.
std::string PortFailureReason();
void ShowTransferProgress(int percent);
void ShowDumpProgress(int percent);
void ShowBurnProgress(int percent);
void SetWizardButtons(int flags);

// Folder of the project files: m_strProjectDir, or the program's folder.
std::string ProjectDirectory();
