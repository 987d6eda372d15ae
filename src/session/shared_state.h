// State shared by the front end and the two background threads (connect
// thread, operation worker), and the run's observer through which the core
// reaches the user (run_observer.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "link/serial_port.h"
#include "session/run_observer.h"

namespace stbflash {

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

// The bit rates and parities a run may use, in the order the front ends
// list them.
constexpr int kRateTable[13] = {110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200};
constexpr int kParityTable[5] = {0, 2, 1, 3, 4};  // None, Even, Odd, Mark, Space
constexpr const char* kParityNames[5] = {"None", "Even", "Odd", "Mark", "Space"};
// The name of a parity code (0 to 4), as the lists show it; "?" for another.
const char* ParityName(int parity);

// The operator's settings for a run and the run's flags. Settings are written
// only while no background thread runs; the flags are atomics.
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
  int m_bIncludeBoot = 0;
  // Folder holding flashburn.ini, the SDRAM set-up files and the project's
  // images; empty means the default one (bringup/bringup_paths.h).
  std::string m_strProjectDir;
  // Offer images to the compressor before a transfer (the command line's
  // --no-compress clears it).
  int m_bCompress = 1;
  // After a good burn, read the flash back and compare the range written
  // with the image (the command line's --verify).
  int m_bVerify = 0;
  // Modem line that resets the box at the start of synchronisation
  // (ResetLine in link/serial_port.h; the command line's --reset-line), for
  // boxes wired for it; 0 leaves the reset to the operator.
  int m_nResetLine = 0;

  std::atomic<int> m_bBusy{0};
  std::atomic<int> m_bStopped{0};  // the run was cancelled or failed
};

// Everything a run's threads and its front end share, over the run's port.
struct RunSession {
  explicit RunSession(SerialPort& line) : port(line) {}
  RunSession(const RunSession&) = delete;
  RunSession& operator=(const RunSession&) = delete;

  // The observer, or one that drops every event and answers every question
  // with OK when the run has none.
  RunObserver& Observer() const;
  // Makes the session's burn event if it is not made yet and returns it.
  AutoResetEvent& OpenBurnEvent();

  // Accessors used by synchronisation and the serial test.
  int GetPortNumber() const { return state.m_nPortSel + 1; }
  const std::string& GetPortPath() const { return state.m_strPortPath; }
  int GetBaudRate() const { return state.m_nBaudRate; }
  int GetParity() const { return state.m_nParity; }
  int GetCancelFlag() const { return m_bCancel.load(); }
  void SetCancelFlag(int value) { m_bCancel.store(value); }
  void SetStopped(int value) { state.m_bStopped.store(value); }
  // Cancel poll for the commands: 1 to stop.
  int IsCancelRequested() const { return m_bCancel.load() == 1 ? 1 : 0; }

  // Reports the failure text (a non-empty reason, why the port did not open
  // say, follows it as a paragraph of its own), closes the port, clears the
  // busy and cancel flags and marks the run stopped.
  int ReportFailure(std::string_view message, std::string_view reason = {});
  // "DEVICE: why", the reason why the run's port did not open or its line
  // failed, for ReportFailure.
  std::string PortFailureReason() const;

  // Progress callbacks of the transfer commands, in bytes.
  void ShowTransferProgress(std::uint64_t done, std::uint64_t total) const;
  void ShowDumpProgress(std::uint64_t done, std::uint64_t total) const;
  void ShowBurnProgress(std::uint64_t done, std::uint64_t total) const;

  SerialPort& port;
  SharedState state;  // the operator's settings and the busy and stopped flags
  std::atomic<int> m_bCancel{0};
  // The burn hand-over ("BurnFlashEvent"): null until the run starts.
  AutoResetEvent* m_hBurnEvent = nullptr;
  AutoResetEvent burnEvent;                     // what m_hBurnEvent points at once made
  std::uint32_t m_nDownloadLength = 0;          // image length of the last download, before compression
  std::atomic<RunObserver*> observer{nullptr};  // nullptr: events are dropped
};

}  // namespace stbflash
