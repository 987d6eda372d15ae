// The simulated set-top box: OFF, the ROM boot loader and the protocol
// program, driven by what the host sends over the pty.
//
// Usage from a test thread:
//   stbsim::SimEngine engine(options);
//   if (!engine.Open(error)) ...;          // pty, symlink, flash, trace
//   std::thread t([&] { engine.Run(); });  // until Stop() (or reboot with
//   ...                                    // exitAfterReboot)
//   engine.Stop(); t.join();
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/fault_injection.h"
#include "sim/flash_file.h"
#include "sim/rom_frames.h"
#include "sim/sim_line.h"
#include "sim/sim_memory.h"
#include "sim/sim_options.h"
#include "sim/sim_trace.h"
#include "sim/wire_packet.h"

namespace stbsim {

// The first bytes of the sample protocol program (examples/hook.abs); a Run
// of code that starts with them is traced as program=recognised.
constexpr char kProtocolProgramMagic[] = "STBSIM UPGRADE PROGRAM";
// The protocol banner the host sends after "comtest 18\r".
constexpr char kProtocolBanner[] = "@VEK PROTOCOL 3.0+";

// Box result codes carried in status-1 answers.
enum BoxCode : std::uint32_t {
  kCodeCompressError = 34,        // "STB compress transfer data error!"
  kCodeNotAllData = 35,           // "STB not receive all data!"
  kCodeBadCommandLine = 0x10000,  // "STB check command line parameter error!"
  kCodeAddressOverflow = 0x10001,
  kCodeAddressNotInit = 0x10002,
  kCodeNothingToBurn = 0x10004,
  kCodeNoBuffer = 0x10005,
  kCodeBurnError = 13,  // after an 'E' report, for a repeated "burn"
};

// Bytes per 'B' progress report during a burn.
constexpr std::uint32_t kBurnReportBytes = 64 * 1024;
// Data bytes per transfer packet the host sends.
constexpr std::uint32_t kTransferChunk = 1024;
// A packet that stops arriving for this long is dropped.
constexpr int kPacketSilenceMs = 2000;
// The banner must follow "comtest 18\r" within this time.
constexpr int kBannerWaitMs = 2000;
// Sync bytes in a row, outside packets, after which the protocol program
// takes it that the host is synchronising (and the operator resets the box).
constexpr std::uint32_t kSyncRunForReset = 3;
// The largest stream "transfer" accepts (the box's receive buffer).
constexpr std::uint32_t kReceiveBufferBytes = 32u * 1024 * 1024;

class SimEngine {
 public:
  explicit SimEngine(SimOptions options);
  ~SimEngine();
  SimEngine(const SimEngine&) = delete;
  SimEngine& operator=(const SimEngine&) = delete;

  bool Open(std::string& error);
  const std::string& SlavePath() const { return m_line.SlavePath(); }
  // Runs until Stop() or, with exitAfterReboot, until "reboot" has been
  // answered. Returns the exit status (0).
  int Run();
  // Safe from a signal handler and from another thread.
  void Stop() { m_line.RequestStop(); }
  SimState State() const { return m_state.load(); }
  void Close();

 private:
  using Clock = SimLine::Clock;
  // What data, request and status packets with the dialogue's command
  // number belong to.
  enum class Dialogue { kNone, kTransfer, kDump };

  // The Run* functions return false to end Run().

  // sim_engine.cpp: entering a state, the line check, OFF.
  void EnterState(SimState state, const char* reason);
  bool LineCheck(bool wantTwoStopBits, const char* what);
  bool RunOff();

  // rom_loader.cpp: the ROM boot loader.
  bool RunRom();
  void HandleRomFrame(const RomFrame& frame);

  // protocol_program.cpp: console, handshake, packets in and out.
  bool RunProtocol();
  void HandleConsoleByte(std::uint8_t byte, Clock::time_point arrival);
  void HandleConsoleLine();
  void HandlePacket(const WirePacket& packet);
  // Answers a host packet with a status packet (an acknowledgement).
  void SendAck(const WirePacket& to, std::uint8_t status, std::uint32_t value);
  void SendPacket(const WirePacket& packet);

  // protocol_commands.cpp: the command lines and their dialogues.
  void HandleCommand(const WirePacket& packet);
  void Accept(const WirePacket& command, const std::string& word);
  void Refuse(const WirePacket& command, const std::string& word, std::uint32_t code, const char* reason);
  // The transfer and dump dialogues belong to `command`'s number.
  void StartDialogue(Dialogue dialogue, const WirePacket& command);
  void HandleTransferData(const WirePacket& packet);
  // Where the transfer stands, answering a data or request packet: status 1
  // with the failure's code, 3 once complete, else 0; the value is the last
  // packet held.
  void SendTransferState(const WirePacket& to);
  void FinishTransfer();
  void RunBurn(const WirePacket& command);
  // Sleeps `ms` unless Stop() comes first (then false).
  bool Pause(std::uint32_t ms);
  void HandleDumpRequest(const WirePacket& packet);

  SimOptions m_options;
  SimTrace m_trace;
  SimLine m_line;
  FlashFile m_flash;
  SimMemory m_memory;
  std::atomic<SimState> m_state{SimState::kOff};
  bool m_exit = false;
  // OFF: when the operator resets the box (max: not yet scheduled).
  Clock::time_point m_resetAt = Clock::time_point::max();

  // fault_injection.cpp: the fault options' decisions and their counters.
  FaultInjector m_faults;

  // Protocol program state (cleared on entering PROTOCOL).
  bool m_handshakeDone = false;
  std::uint32_t m_syncRun = 0;  // sync bytes in a row outside packets
  std::vector<std::uint8_t> m_consoleLine;
  struct LastCommand {
    bool valid = false;
    std::uint32_t command = 0;
    bool refused = false;
    std::uint8_t status = 0;
    std::uint32_t value = 0;
  } m_last;
  Dialogue m_dialogue = Dialogue::kNone;
  std::uint32_t m_dialogueCommand = 0;
  std::uint8_t m_dialogueAttempt = 0;
  bool m_addressSet = false;
  std::uint32_t m_address = 0;
  struct Transfer {
    bool compressed = false;
    std::uint32_t total = 0;         // bytes on the line
    std::uint32_t uncompressed = 0;  // image size
    std::uint32_t held = 0;          // last packet number held
    std::vector<std::uint8_t> received;
    std::uint32_t failCode = 0;
  } m_transfer;
  enum class ImageState { kNone, kReceiving, kReady, kFailed };
  ImageState m_imageState = ImageState::kNone;
  std::vector<std::uint8_t> m_image;
  struct Dump {
    std::uint64_t offset = 0;
    std::uint64_t total = 0;  // announced
  } m_dump;
};

}  // namespace stbsim
