// The stbsim command line, parsed into SimOptions (pure; tested on its own).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace stbsim {

enum class SimState { kOff, kRom, kProtocol };

const char* SimStateName(SimState state);

// A command answered with status 1 and a code instead of being carried out.
struct CommandFailure {
  std::uint32_t code = 0;
  // How many times (attempts included) to refuse; 0 = every time.
  std::uint32_t times = 0;
};

// Faults, for the host's tests. Counts are 1-based and run over the whole
// life of the process.
struct SimFaults {
  // Status packets sent in answer to a command, data or request packet.
  std::set<std::uint32_t> dropAcks;
  // Packets the box sends (any kind): packet number -> byte offset on the
  // wire to invert (default 19, the first payload byte, so the payload CRC
  // fails; an offset below 19 damages the header).
  std::map<std::uint32_t, std::uint32_t> corruptPackets;
  // Packets the box sends: packet number -> garbage bytes sent before it.
  std::map<std::uint32_t, std::uint32_t> garbageBefore;
  // Command word ("address", "transfer", "burn", "dump", "reboot") -> failure.
  std::map<std::string, CommandFailure> failCommands;
  // After acknowledging "burn" the box sends nothing (no progress, no end);
  // a repeated "burn" is then answered with status 3.
  bool silentBurn = false;
  // After acknowledging "burn" the box sends no busy status and no progress,
  // and its final report only this many ms after the acknowledgement.
  std::optional<std::uint32_t> burnQuietMs;
  // The burn fails without touching the flash: its final report is status 1
  // with this code (0 allowed) in place of 'F'.
  std::optional<std::uint32_t> burnFailCode;
  // While burning, the byte at this flash offset is stored with its lowest
  // bit flipped (the burn itself reports success).
  std::optional<std::uint64_t> burnCorrupt;
  // A repeated "burn" after the burn has ended is answered with this status
  // and value 0, in place of the burn's outcome.
  std::optional<std::uint8_t> burnRepeatStatus;
  // The dump request for packet `first` (from 1) is answered with status 1
  // and the value `second`, every time it is asked.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> refuseDump;
  // The total the box announces in dump packet 0, in place of the real one.
  std::optional<std::uint64_t> dumpTotal;
  // Packets the box sends whose header announces 4096 payload bytes (and
  // which carry them, CRCs correct).
  std::set<std::uint32_t> oversizePackets;
  // The first K sync bytes the loader sees get no echo / a wrong echo.
  std::uint32_t withholdSync = 0;
  std::uint32_t garbleSync = 0;
  // The first K protocol banners get no answer.
  std::uint32_t withholdBanner = 0;
  // Answer the banner with its bitwise complement.
  bool complementBanner = false;
};

struct SimOptions {
  std::string linkPath;  // required
  std::string flashPath = "stbsim-flash.bin";
  std::uint64_t flashSize = 8u * 1024 * 1024;
  bool flashSizeGiven = false;
  SimState state = SimState::kOff;
  std::uint32_t resetAfterMs = 300;
  std::uint32_t baud = 0;  // 0: the host's rate, read from the line
  bool pace = false;
  int parityBits = 1;  // --parity none|odd|even|mark|space (default even)
  std::string tracePath;
  bool exitAfterReboot = false;
  // Line-setting checks: refuse a sync byte unless the line has two stop
  // bits, and the banner unless it has one. Off: only trace the mismatch.
  bool strictLine = true;
  // A frame whose header stops for this long is dropped; a frame whose data
  // stops for kFrameDataGapMs is dropped.
  std::uint32_t frameGapMs = 4;
  // Data bytes per dump packet (1..2040).
  std::uint32_t dumpPacketSize = 1024;
  // Burn speed in KiB/s; 0 writes as fast as the file allows.
  std::uint32_t burnRate = 0;
  // End a burn with status 3 instead of an 'F' data packet.
  bool burnEndsWithStatus = false;
  SimFaults faults;
};

// Generous: a writer on a loaded machine may stall inside a 32 KiB block.
constexpr std::uint32_t kFrameDataGapMs = 1000;

// What the command line asks for besides a box.
enum class SimRequest { kBox, kHelp, kVersion };

// Parses argv[1..argc-1]. On failure returns false with a message in
// `error`. `--help` and `--version` return false with an empty error and
// say so in `request`.
bool ParseSimOptions(const std::vector<std::string>& args, SimOptions& options, std::string& error,
                     SimRequest& request);

const char* SimUsage();

}  // namespace stbsim
