#include "sim/sim_engine.h"

#include <time.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "sim/lzma_image.h"
#include "sim/rom_frames.h"

namespace stbsim {
namespace {

using Ms = std::chrono::milliseconds;

// Bytes sent by --garbage-before: stray 'H's and broken magics, so a host's
// hunt for "HEAD" is exercised and not only skipped over.
constexpr std::uint8_t kGarbage[] = {'H', 0x00, 'H', 'E', 0xFF, 'H', 'E', 'A', 0x60, 'D', 0x0D, 0x42};

bool ParseDecimal(const std::string& text, std::uint64_t max, std::uint64_t& value) {
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > max) return false;
  value = v;
  return true;
}

std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    if (c == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

bool AllErased(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

void SleepUntil(std::chrono::steady_clock::time_point when) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

}  // namespace

SimEngine::SimEngine(SimOptions options) : m_options(std::move(options)) {}

SimEngine::~SimEngine() { Close(); }

bool SimEngine::Open(std::string& error) {
  if (!m_trace.Open(m_options.tracePath, error)) return false;
  if (!m_flash.Open(m_options.flashPath, m_options.flashSize, m_options.flashSizeGiven, error)) return false;
  if (!m_line.Open(m_options.linkPath, error)) return false;
  m_line.SetPacing(m_options.pace, m_options.baud, m_options.parityBits);
  m_trace.Line("sim start slave=%s link=%s flash=%s flash-size=%llu", m_line.SlavePath().c_str(),
               m_options.linkPath.c_str(), m_options.flashPath.c_str(),
               static_cast<unsigned long long>(m_flash.Size()));
  return true;
}

void SimEngine::Close() { m_line.Close(); }

int SimEngine::Run() {
  EnterState(m_options.state, "start");
  bool go = true;
  while (go && !m_exit && !m_line.StopRequested()) {
    switch (m_state.load()) {
      case SimState::kOff:
        go = RunOff();
        break;
      case SimState::kRom:
        go = RunRom();
        break;
      case SimState::kProtocol:
        go = RunProtocol();
        break;
    }
  }
  m_trace.Line("sim stop");
  return 0;
}

void SimEngine::EnterState(SimState state, const char* reason) {
  m_state.store(state);
  m_trace.Line("state %s reason=%s", SimStateName(state), reason);
  switch (state) {
    case SimState::kOff:
      break;
    case SimState::kRom:
      // A reset: memory and the SDRAM controller start from scratch.
      m_memory.Reset();
      m_resetAt = Clock::time_point::max();
      break;
    case SimState::kProtocol:
      m_handshakeDone = false;
      m_syncRun = 0;
      m_consoleLine.clear();
      m_last = LastCommand{};
      m_dialogue = Dialogue::kNone;
      m_addressSet = false;
      m_imageState = ImageState::kNone;
      m_image.clear();
      m_transfer = Transfer{};
      break;
  }
}

bool SimEngine::LineCheck(bool wantTwoStopBits, const char* what) {
  const LineSettings s = m_line.Settings();
  bool ok = s.twoStopBits == wantTwoStopBits;
  if (ok && m_options.baud != 0 && s.baud != m_options.baud) ok = false;
  if (ok) return true;
  m_trace.Line("line mismatch at=%s baud=%u stop-bits=%d expected-stop-bits=%d%s", what, s.baud, s.twoStopBits ? 2 : 1,
               wantTwoStopBits ? 2 : 1, m_options.strictLine ? " refused" : "");
  return !m_options.strictLine;
}

// ---------------------------------------------------------------- OFF

bool SimEngine::RunOff() {
  std::size_t ignored = 0;
  for (;;) {
    std::uint8_t byte = 0;
    Clock::time_point arrival;
    const SimLine::Got got = m_line.Next(byte, arrival, m_resetAt);
    if (got == SimLine::Got::kStop) return false;
    if (got == SimLine::Got::kTimeout) {
      ignored += m_line.DiscardInput();
      m_trace.Line("off ignored bytes=%zu", ignored);
      EnterState(SimState::kRom, "operator-reset");
      return true;
    }
    if (got != SimLine::Got::kByte) continue;
    ++ignored;
    if (m_resetAt == Clock::time_point::max()) {
      m_resetAt = arrival + Ms(m_options.resetAfterMs);
      m_trace.Line("off first byte=%02x reset-in-ms=%u", byte, m_options.resetAfterMs);
    }
  }
}

// ---------------------------------------------------------------- ROM

bool SimEngine::RunRom() {
  RomFrameParser parser;
  Clock::time_point last{};
  auto gapLimit = [&] {
    const auto charTime = std::chrono::nanoseconds(m_line.CharacterNs());
    return std::chrono::duration_cast<Clock::duration>(
        (parser.InHeader() ? Ms(m_options.frameGapMs) : Ms(kFrameDataGapMs)) + charTime);
  };
  auto drop = [&](const char* reason) {
    const std::size_t n = parser.Drop();
    m_trace.Line("rom drop partial-frame bytes=%zu reason=%s", n, reason);
  };
  while (m_state.load() == SimState::kRom) {
    const Clock::time_point deadline = parser.Partial() ? last + gapLimit() : Clock::time_point::max();
    std::uint8_t byte = 0;
    Clock::time_point arrival;
    switch (m_line.Next(byte, arrival, deadline)) {
      case SimLine::Got::kStop:
        return false;
      case SimLine::Got::kTimeout:
        if (parser.Partial()) drop("gap");
        break;
      case SimLine::Got::kPurge:
        // The host discarded what it had not yet delivered: a frame still
        // open now has lost its tail.
        if (parser.Partial()) drop("purge");
        break;
      case SimLine::Got::kByte:
        if (parser.Partial() && arrival - last > gapLimit()) drop("gap");
        last = arrival;
        if (parser.Feed(byte)) HandleRomFrame(parser.Frame());
        break;
    }
  }
  return true;
}

void SimEngine::HandleRomFrame(const RomFrame& frame) {
  switch (frame.kind) {
    case RomFrame::Kind::kSync: {
      const std::uint32_t n = ++m_syncCount;
      if (!LineCheck(true, "sync")) return;
      if (n <= m_options.faults.withholdSync) {
        m_trace.Line("fault withhold-sync n=%u", n);
        return;
      }
      std::uint8_t echo = 0x60;
      if (n <= m_options.faults.garbleSync) {
        echo = 0x9F;
        m_trace.Line("fault garble-sync n=%u", n);
      }
      // Traced before the answer leaves, so a host holding the answer
      // finds the line (as for packets).
      m_trace.Line("rom sync echo=%02x", echo);
      m_line.Write(std::span(&echo, 1));
      return;
    }
    case RomFrame::Kind::kWrite: {
      const bool wasReady = m_memory.SdramReady();
      const std::size_t ignored = m_memory.Write(frame.address, frame.data);
      m_trace.Line("rom write addr=%08x len=%u data=%s%s", frame.address, frame.length, HexBytes(frame.data).c_str(),
                   ignored ? " ignored=sdram-not-ready" : "");
      if (!wasReady && m_memory.SdramReady()) m_trace.Line("rom sdram ready by=register");
      return;
    }
    case RomFrame::Kind::kRead: {
      const std::vector<std::uint8_t> data = m_memory.Read(frame.address, frame.length);
      m_trace.Line("rom read addr=%08x len=%u data=%s%s", frame.address, frame.length, HexBytes(data).c_str(),
                   (SimMemory::InSdram(frame.address) && !m_memory.SdramReady()) ? " garbage=sdram-not-ready" : "");
      m_line.Write(data);
      return;
    }
    case RomFrame::Kind::kRun: {
      const std::uint32_t a = frame.address;
      const bool code = m_memory.Written(a, 4);
      if (a == kSdramImageAddress || a == kLoaderImageAddress) {
        if (!code) {
          m_trace.Line("rom run addr=%08x result=off reason=no-code", a);
          EnterState(SimState::kOff, "run-without-code");
          return;
        }
        m_memory.SetSdramReady();
        m_trace.Line("rom run addr=%08x result=sdram-ready", a);
        return;
      }
      const std::uint8_t mode = m_memory.Read(kModeByteAddress, 1)[0];
      if (!code || mode != kUpgradeMode) {
        m_trace.Line("rom run addr=%08x result=off reason=%s mode=%02x", a, code ? "not-upgrade-mode" : "no-code",
                     mode);
        EnterState(SimState::kOff, code ? "run-not-upgrade-mode" : "run-without-code");
        return;
      }
      const std::size_t magicLength = sizeof kProtocolProgramMagic - 1;
      const std::vector<std::uint8_t> head = m_memory.Read(a, magicLength);
      const bool known = std::memcmp(head.data(), kProtocolProgramMagic, magicLength) == 0;
      m_trace.Line("rom run addr=%08x result=protocol program=%s", a, known ? "recognised" : "unknown");
      EnterState(SimState::kProtocol, "run");
      return;
    }
    case RomFrame::Kind::kUnknown:
      m_trace.Line("rom unknown byte=%02x", frame.code);
      return;
  }
}

// ---------------------------------------------------------------- PROTOCOL

bool SimEngine::RunProtocol() {
  PacketScanner scanner;
  Clock::time_point last{};
  auto flushStrays = [&](Clock::time_point arrival) {
    std::vector<std::uint8_t> strays;
    strays.swap(scanner.Strays());
    for (std::uint8_t b : strays) {
      if (m_state.load() != SimState::kProtocol) break;
      HandleConsoleByte(b, arrival);
    }
  };
  while (m_state.load() == SimState::kProtocol && !m_exit) {
    Clock::time_point deadline = Clock::time_point::max();
    if (scanner.MidPacket()) deadline = last + Ms(kPacketSilenceMs);
    // A lone 'H' that is not followed soon is console input after all.
    if (scanner.HoldingMagic()) deadline = last + Ms(50);
    std::uint8_t byte = 0;
    Clock::time_point arrival;
    const SimLine::Got got = m_line.Next(byte, arrival, deadline);
    if (got == SimLine::Got::kStop) return false;
    if (got == SimLine::Got::kTimeout || got == SimLine::Got::kPurge) {
      if (scanner.MidPacket()) {
        const std::size_t n = scanner.Reset();
        m_trace.Line("rx drop partial-packet bytes=%zu reason=%s", n,
                     got == SimLine::Got::kPurge ? "purge" : "silence");
      } else {
        scanner.Reset();
      }
      flushStrays(Clock::now());
      continue;
    }
    last = arrival;
    const PacketScanner::Event event = scanner.Feed(byte);
    flushStrays(arrival);
    if (m_state.load() != SimState::kProtocol) break;
    switch (event) {
      case PacketScanner::Event::kNone:
        break;
      case PacketScanner::Event::kPacket:
        HandlePacket(scanner.Packet());
        break;
      case PacketScanner::Event::kBadHeaderCrc:
        m_trace.Line("rx bad header-crc");
        break;
      case PacketScanner::Event::kBadPayloadCrc:
        m_trace.Line("rx bad payload-crc type=%s cmd=%u len=%u", PacketTypeName(scanner.Packet().type),
                     scanner.Packet().command, scanner.AnnouncedLength());
        break;
      case PacketScanner::Event::kTooLong:
        m_trace.Line("rx refused length=%u above=%zu", scanner.AnnouncedLength(), kMaxPacketPayload);
        break;
    }
  }
  return true;
}

void SimEngine::HandleConsoleByte(std::uint8_t byte, Clock::time_point arrival) {
  if (byte == 0x60) {
    // Sync bytes are never echoed here (the host would take the echo for
    // the loader's). A run of them means the host is synchronising with the
    // boot loader: the operator resets the box, as the host's screen asks.
    if (++m_syncRun < kSyncRunForReset) return;
    m_syncRun = 0;
    m_trace.Line("protocol sync-bytes operator-reset-in-ms=%u", m_options.resetAfterMs);
    m_resetAt = arrival + Ms(m_options.resetAfterMs);
    EnterState(SimState::kOff, "sync-bytes");
    return;
  }
  m_syncRun = 0;
  // The program's console echoes what it is typed, byte by byte.
  m_line.Write(std::span(&byte, 1));
  if (byte != '\r') {
    if (m_consoleLine.size() < 256) m_consoleLine.push_back(byte);
    return;
  }
  HandleConsoleLine();
  m_consoleLine.clear();
}

void SimEngine::HandleConsoleLine() {
  const std::string line(m_consoleLine.begin(), m_consoleLine.end());
  m_trace.Line("console line=%s", QuoteText(m_consoleLine).c_str());
  const std::vector<std::string> words = SplitWords(line);
  std::uint64_t count = 0;
  if (words.size() != 2 || words[0] != "comtest" || !ParseDecimal(words[1], 255, count)) {
    if (!line.empty()) m_trace.Line("console unknown line=%s", QuoteText(m_consoleLine).c_str());
    return;
  }
  const bool lineOk = LineCheck(false, "handshake");
  // The banner follows; the host waits 200 ms before sending it.
  std::vector<std::uint8_t> banner;
  const Clock::time_point deadline = Clock::now() + Ms(kBannerWaitMs);
  while (banner.size() < count) {
    std::uint8_t byte = 0;
    Clock::time_point arrival;
    const SimLine::Got got = m_line.Next(byte, arrival, deadline);
    if (got == SimLine::Got::kStop) return;
    if (got == SimLine::Got::kTimeout) break;
    if (got == SimLine::Got::kByte) banner.push_back(byte);
  }
  const std::uint32_t n = ++m_bannerCount;
  const std::size_t bannerLength = sizeof kProtocolBanner - 1;
  if (banner.size() != bannerLength || std::memcmp(banner.data(), kProtocolBanner, bannerLength) != 0) {
    m_trace.Line("handshake banner=%s refused", QuoteText(banner).c_str());
    return;
  }
  if (!lineOk) return;
  if (n <= m_options.faults.withholdBanner) {
    m_trace.Line("fault withhold-banner n=%u", n);
    return;
  }
  std::vector<std::uint8_t> answer = banner;
  if (m_options.faults.complementBanner) {
    for (auto& b : answer) b = static_cast<std::uint8_t>(~b);
  }
  m_line.Write(answer);
  m_handshakeDone = true;
  m_trace.Line("handshake answered=%s", m_options.faults.complementBanner ? "complement" : "same");
}

void SimEngine::HandlePacket(const WirePacket& p) {
  char detail[96] = "";
  if ((p.type == kPacketData || p.type == kPacketRequest) && p.payload.size() >= 4) {
    std::snprintf(detail, sizeof detail, " num=%u", GetBe32(p.payload.data()));
  } else if (p.type == kPacketStatus && p.payload.size() == 5) {
    std::snprintf(detail, sizeof detail, " status=%u value=%u", p.payload[0], GetBe32(&p.payload[1]));
  }
  m_trace.Line("rx %s cmd=%u attempt=%u len=%zu%s%s%s", PacketTypeName(p.type), p.command, p.attempt, p.payload.size(),
               detail, p.type == kPacketCommand ? " text=" : "",
               p.type == kPacketCommand ? QuoteText(p.payload).c_str() : "");
  if (!m_handshakeDone) {
    m_trace.Line("rx ignored reason=no-handshake");
    return;
  }
  if (p.blank != 0) {
    m_trace.Line("rx ignored reason=blank-flag-from-host");
    return;
  }
  const bool inDialogue = m_dialogue != Dialogue::kNone && p.command == m_dialogueCommand;
  switch (p.type) {
    case kPacketCommand:
      HandleCommand(p);
      return;
    case kPacketData:
      if (inDialogue && m_dialogue == Dialogue::kTransfer) {
        HandleTransferData(p);
        return;
      }
      break;
    case kPacketRequest:
      if (p.payload.size() != 4) {
        m_trace.Line("rx ignored reason=request-length");
        return;
      }
      if (inDialogue && m_dialogue == Dialogue::kTransfer) {
        HandleTransferRequest(p);
        return;
      }
      if (inDialogue && m_dialogue == Dialogue::kDump) {
        HandleDumpRequest(p);
        return;
      }
      break;
    case kPacketStatus:
      if (inDialogue && p.payload.size() == 5 && p.payload[0] == 4) {
        m_trace.Line("dialogue cancelled-by-host %s", m_dialogue == Dialogue::kTransfer ? "transfer" : "dump");
        if (m_dialogue == Dialogue::kTransfer) m_imageState = ImageState::kNone;
        m_dialogue = Dialogue::kNone;
        return;
      }
      break;
    default:
      break;
  }
  m_trace.Line("rx ignored reason=%s", m_dialogue == Dialogue::kNone ? "no-dialogue"
                                       : !inDialogue                 ? "other-command-number"
                                                                     : "unexpected-type");
}

void SimEngine::Accept(const WirePacket& command, const std::string& word) {
  m_last = {true, command.command, false, 0, 0};
  m_trace.Line("command %s accepted cmd=%u", word.c_str(), command.command);
  SendAck(command, 0, 0);
}

void SimEngine::Refuse(const WirePacket& command, const std::string& word, std::uint32_t code, const char* reason) {
  m_last = {true, command.command, true, 1, code};
  m_trace.Line("command %s refused cmd=%u code=%u reason=%s", word.empty() ? "?" : word.c_str(), command.command, code,
               reason);
  SendAck(command, 1, code);
}

void SimEngine::HandleCommand(const WirePacket& p) {
  if (m_last.valid && p.command == m_last.command && !m_last.refused) {
    // The same command again (its answer was lost, or the host asks for the
    // outcome): the same answer, nothing done twice.
    m_trace.Line("command repeat cmd=%u attempt=%u status=%u value=%u", p.command, p.attempt, m_last.status,
                 m_last.value);
    SendAck(p, m_last.status, m_last.value);
    return;
  }
  // A new command ends any dialogue of the one before. (A refused command
  // sent again is carried out again: refusing it did nothing.)
  m_dialogue = Dialogue::kNone;
  const std::string text(p.payload.begin(), p.payload.end());
  if (text.empty() || text.back() != '\r' || text.find('\r') != text.size() - 1 ||
      text.find('\0') != std::string::npos) {
    Refuse(p, "", kCodeBadCommandLine, "line-not-ending-in-one-cr");
    return;
  }
  const std::vector<std::string> words = SplitWords(text.substr(0, text.size() - 1));
  const std::string word = words.empty() ? std::string() : words[0];

  auto fault = m_options.faults.failCommands.find(word);
  if (fault != m_options.faults.failCommands.end()) {
    auto use = std::find_if(m_failUses.begin(), m_failUses.end(), [&](const auto& u) { return u.first == word; });
    if (use == m_failUses.end()) {
      m_failUses.emplace_back(word, 0);
      use = m_failUses.end() - 1;
    }
    if (fault->second.times == 0 || use->second < fault->second.times) {
      ++use->second;
      m_trace.Line("fault fail-command name=%s code=%u n=%u", word.c_str(), fault->second.code, use->second);
      Refuse(p, word, fault->second.code, "fault");
      return;
    }
  }

  const std::uint64_t flashSize = m_flash.Size();
  std::uint64_t a = 0, b = 0;
  if (word == "address") {
    if (words.size() != 2 || !ParseDecimal(words[1], 0xFFFFFFFFu, a)) {
      Refuse(p, word, kCodeBadCommandLine, "arguments");
    } else if (a >= flashSize) {
      Refuse(p, word, kCodeAddressOverflow, "beyond-flash");
    } else {
      m_address = static_cast<std::uint32_t>(a);
      m_addressSet = true;
      Accept(p, word);
    }
    return;
  }
  if (word == "transfer") {
    Transfer t;
    if (words.size() == 2 && ParseDecimal(words[1], 0x7FFFFFFFu, a)) {
      t.total = t.uncompressed = static_cast<std::uint32_t>(a);
    } else if (words.size() == 4 && words[1] == "-z" && ParseDecimal(words[2], 0x7FFFFFFFu, a) &&
               ParseDecimal(words[3], 0x7FFFFFFFu, b)) {
      t.compressed = true;
      t.uncompressed = static_cast<std::uint32_t>(a);
      t.total = static_cast<std::uint32_t>(b);
    } else {
      Refuse(p, word, kCodeBadCommandLine, "arguments");
      return;
    }
    if (t.uncompressed > flashSize || t.total > kReceiveBufferBytes) {
      Refuse(p, word, kCodeNoBuffer, "too-large");
      return;
    }
    m_transfer = std::move(t);
    m_image.clear();
    m_dialogue = Dialogue::kTransfer;
    m_dialogueCommand = p.command;
    m_dialogueAttempt = p.attempt;
    m_imageState = ImageState::kReceiving;
    m_trace.Line("transfer start bytes=%u image=%u compressed=%d", m_transfer.total, m_transfer.uncompressed,
                 m_transfer.compressed ? 1 : 0);
    Accept(p, word);
    if (m_transfer.total == 0) FinishTransfer();
    return;
  }
  if (word == "burn") {
    if (words.size() != 1) {
      Refuse(p, word, kCodeBadCommandLine, "arguments");
    } else if (!m_addressSet) {
      Refuse(p, word, kCodeAddressNotInit, "no-address");
    } else if (m_imageState == ImageState::kNone || (m_imageState == ImageState::kReady && m_image.empty())) {
      Refuse(p, word, kCodeNothingToBurn, "no-image");
    } else if (m_imageState == ImageState::kReceiving) {
      Refuse(p, word, kCodeNotAllData, "image-incomplete");
    } else if (m_imageState == ImageState::kFailed) {
      Refuse(p, word, kCodeCompressError, "image-unpack-failed");
    } else if (std::uint64_t{m_address} + m_image.size() > flashSize) {
      Refuse(p, word, kCodeAddressOverflow, "image-beyond-flash");
    } else {
      Accept(p, word);
      RunBurn(p);
    }
    return;
  }
  if (word == "dump") {
    if (words.size() != 3 || !ParseDecimal(words[1], 0xFFFFFFFFu, a) || !ParseDecimal(words[2], 0xFFFFFFFFu, b)) {
      Refuse(p, word, kCodeBadCommandLine, "arguments");
      return;
    }
    // "dump OFFSET LENGTH": LENGTH 0 reads to the end of the flash.
    if (a >= flashSize || a + b > flashSize) {
      Refuse(p, word, kCodeAddressOverflow, "beyond-flash");
      return;
    }
    m_dump.offset = a;
    m_dump.total = b == 0 ? flashSize - a : b;
    if (m_options.faults.dumpTotal) {
      m_trace.Line("fault dump-total announced=%llu real=%llu",
                   static_cast<unsigned long long>(*m_options.faults.dumpTotal),
                   static_cast<unsigned long long>(m_dump.total));
      m_dump.total = *m_options.faults.dumpTotal;
    }
    m_dialogue = Dialogue::kDump;
    m_dialogueCommand = p.command;
    m_dialogueAttempt = p.attempt;
    m_trace.Line("dump start offset=%llu total=%llu", static_cast<unsigned long long>(m_dump.offset),
                 static_cast<unsigned long long>(m_dump.total));
    Accept(p, word);
    return;
  }
  if (word == "reboot") {
    if (words.size() != 1) {
      Refuse(p, word, kCodeBadCommandLine, "arguments");
      return;
    }
    Accept(p, word);
    // Let the host take the answer before the box goes quiet (and, with
    // --exit-after-reboot, before the pty goes away).
    m_line.WaitHostRead(1000);
    EnterState(SimState::kOff, "reboot");
    if (m_options.exitAfterReboot) m_exit = true;
    return;
  }
  Refuse(p, word, kCodeBadCommandLine, "unknown-command");
}

void SimEngine::HandleTransferData(const WirePacket& p) {
  Transfer& t = m_transfer;
  if (p.payload.size() < 4) {
    m_trace.Line("transfer packet too-short len=%zu", p.payload.size());
    SendAck(p, 0, t.held);
    return;
  }
  const std::uint32_t num = GetBe32(p.payload.data());
  const std::size_t size = p.payload.size() - 4;
  if (t.failCode != 0) {
    SendAck(p, 1, t.failCode);
    return;
  }
  if (m_imageState != ImageState::kReceiving) {
    SendAck(p, 3, t.held);
    return;
  }
  if (num != t.held + 1) {
    m_trace.Line("transfer packet num=%u out-of-order holding=%u", num, t.held);
    SendAck(p, 0, t.held);
    return;
  }
  const std::uint32_t expected =
      std::min<std::uint32_t>(kTransferChunk, t.total - static_cast<std::uint32_t>(t.received.size()));
  if (size != expected) {
    m_trace.Line("transfer packet num=%u len=%zu expected=%u refused", num, size, expected);
    SendAck(p, 0, t.held);
    return;
  }
  t.received.insert(t.received.end(), p.payload.begin() + 4, p.payload.end());
  t.held = num;
  if (t.received.size() < t.total) {
    SendAck(p, 0, t.held);
    return;
  }
  FinishTransfer();
  if (t.failCode != 0) {
    SendAck(p, 1, t.failCode);
  } else {
    SendAck(p, 3, t.held);
  }
}

void SimEngine::HandleTransferRequest(const WirePacket& p) {
  const Transfer& t = m_transfer;
  if (t.failCode != 0) {
    SendAck(p, 1, t.failCode);
  } else if (m_imageState != ImageState::kReceiving) {
    SendAck(p, 3, t.held);
  } else {
    SendAck(p, 0, t.held);
  }
}

void SimEngine::FinishTransfer() {
  Transfer& t = m_transfer;
  if (!t.compressed) {
    m_image = std::move(t.received);
    t.received.clear();
    m_imageState = ImageState::kReady;
    m_trace.Line("transfer complete bytes=%u image=%zu", t.total, m_image.size());
    return;
  }
  std::string why;
  if (!UnpackLzmaAlone(t.received, t.uncompressed, m_image, why)) {
    t.failCode = kCodeCompressError;
    m_imageState = ImageState::kFailed;
    m_trace.Line("transfer unpack-failed code=%u reason=%s", kCodeCompressError, why.c_str());
    return;
  }
  m_imageState = ImageState::kReady;
  m_trace.Line("transfer complete bytes=%u image=%zu unpacked=1", t.total, m_image.size());
}

void SimEngine::RunBurn(const WirePacket& command) {
  const SimFaults& f = m_options.faults;
  const std::uint32_t size = static_cast<std::uint32_t>(m_image.size());
  m_trace.Line("burn start addr=%u len=%u", m_address, size);
  const bool silent = f.silentBurn;
  if (silent) m_trace.Line("fault silent-burn");
  // Quiet: no busy status, no progress; only the final report (if any).
  const bool quiet = silent || f.burnQuietMs.has_value();
  std::uint32_t number = 0;
  auto report = [&](const std::string& text) {
    WirePacket r = MakeDataPacket(command.command, command.attempt, ++number,
                                  std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    SendPacket(r);
  };
  // What a repeated "burn" learns once the burn has ended.
  auto ended = [&](std::uint8_t status, std::uint32_t value) {
    if (f.burnRepeatStatus) {
      status = *f.burnRepeatStatus;
      value = 0;
    }
    m_last = {true, command.command, false, status, value};
  };
  // Erasing first: the host hears "busy".
  if (!quiet) SendPacket(MakeStatusPacket(command.command, command.attempt, 2, 0));
  if (f.burnQuietMs) {
    m_trace.Line("fault burn-quiet ms=%u", *f.burnQuietMs);
    if (!Pause(*f.burnQuietMs)) return;
  }
  if (f.burnFailCode) {
    m_trace.Line("fault burn-fail code=%u", *f.burnFailCode);
    ended(1, *f.burnFailCode);
    if (!silent) SendPacket(MakeStatusPacket(command.command, command.attempt, 1, *f.burnFailCode));
    return;
  }
  const Clock::time_point start = Clock::now();
  for (std::uint32_t done = 0; done < size;) {
    const std::uint32_t n = std::min(kBurnReportBytes, size - done);
    if (!m_flash.Write(std::uint64_t{m_address} + done, std::span(m_image).subspan(done, n))) {
      m_trace.Line("burn error at=%u", m_address + done);
      ended(1, kCodeBurnError);
      if (!silent) report("E");
      return;
    }
    done += n;
    if (m_options.burnRate > 0) {
      SleepUntil(start + std::chrono::microseconds(std::uint64_t{done} * 1000000 / (1024ull * m_options.burnRate)));
    }
    if (m_line.StopRequested()) return;
    // Built front to back: "B" + std::string inserts at the start, which
    // GCC 12 at -O3 takes for an overlapping copy (-Wrestrict).
    if (!quiet) report(std::string("B").append(std::to_string(done / 1024)));
  }
  m_trace.Line("burn done addr=%u len=%u", m_address, size);
  // A repeated "burn" now learns that it has finished.
  ended(3, 0);
  if (silent) return;
  if (m_options.burnEndsWithStatus) {
    SendPacket(MakeStatusPacket(command.command, command.attempt, 3, 0));
  } else {
    report("F");
  }
}

bool SimEngine::Pause(std::uint32_t ms) {
  const Clock::time_point end = Clock::now() + Ms(ms);
  while (Clock::now() < end) {
    if (m_line.StopRequested()) return false;
    SleepUntil(std::min(end, Clock::now() + Ms(20)));
  }
  return !m_line.StopRequested();
}

void SimEngine::HandleDumpRequest(const WirePacket& p) {
  const std::uint32_t num = GetBe32(p.payload.data());
  const std::uint64_t packetSize = m_options.dumpPacketSize;
  if (const auto& refuse = m_options.faults.refuseDump; refuse && refuse->first == num) {
    m_trace.Line("fault refuse-dump num=%u value=%u", num, refuse->second);
    SendAck(p, 1, refuse->second);
    return;
  }
  if (num == 0) {
    std::uint8_t total[4];
    PutBe32(total, static_cast<std::uint32_t>(m_dump.total));
    SendPacket(MakeDataPacket(m_dialogueCommand, m_dialogueAttempt, 0, total));
    return;
  }
  const std::uint64_t offset = (std::uint64_t{num} - 1) * packetSize;
  if (offset >= m_dump.total) {
    m_trace.Line("dump end num=%u", num);
    SendAck(p, 3, 0);
    return;
  }
  std::vector<std::uint8_t> data(static_cast<std::size_t>(std::min(packetSize, m_dump.total - offset)));
  if (!m_flash.Read(m_dump.offset + offset, data)) {
    m_trace.Line("dump read-error at=%llu", static_cast<unsigned long long>(m_dump.offset + offset));
    SendAck(p, 1, 0x10006);
    return;
  }
  WirePacket d = MakeDataPacket(m_dialogueCommand, m_dialogueAttempt, num, data);
  if (AllErased(data)) d.blank = 1;
  SendPacket(d);
}

void SimEngine::SendAck(const WirePacket& to, std::uint8_t status, std::uint32_t value) {
  const std::uint32_t n = ++m_ackCount;
  if (m_options.faults.dropAcks.count(n)) {
    m_trace.Line("fault drop-ack n=%u cmd=%u status=%u value=%u", n, to.command, status, value);
    return;
  }
  SendPacket(MakeStatusPacket(to.command, to.attempt, status, value));
}

void SimEngine::SendPacket(const WirePacket& packet) {
  const std::uint32_t n = ++m_packetsSent;
  const SimFaults& f = m_options.faults;
  std::vector<std::uint8_t> wire;
  if (f.oversizePackets.count(n)) {
    WirePacket big = packet;
    big.blank = 0;
    big.payload.resize(4096, 0);
    wire = EncodePacket(big);
    m_trace.Line("fault oversize-packet n=%u len=%zu", n, big.payload.size());
  } else {
    wire = EncodePacket(packet);
  }
  if (auto it = f.corruptPackets.find(n); it != f.corruptPackets.end()) {
    const std::size_t at = std::min<std::size_t>(it->second, wire.size() - 1);
    wire[at] ^= 0xFF;
    m_trace.Line("fault corrupt-packet n=%u offset=%zu", n, at);
  }
  if (auto it = f.garbageBefore.find(n); it != f.garbageBefore.end()) {
    std::vector<std::uint8_t> garbage(it->second);
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = kGarbage[i % sizeof kGarbage];
    m_trace.Line("fault garbage-before n=%u bytes=%zu", n, garbage.size());
    m_line.Write(garbage);
  }
  char detail[64] = "";
  if (packet.type == kPacketStatus && packet.payload.size() == 5) {
    std::snprintf(detail, sizeof detail, " status=%u value=%u", packet.payload[0], GetBe32(&packet.payload[1]));
  } else if (packet.type == kPacketData && packet.payload.size() >= 4) {
    std::snprintf(detail, sizeof detail, " num=%u blank=%u", GetBe32(packet.payload.data()), packet.blank);
  }
  m_trace.Line("tx %s n=%u cmd=%u attempt=%u len=%zu%s", PacketTypeName(packet.type), n, packet.command, packet.attempt,
               packet.payload.size(), detail);
  m_line.Write(wire);
}

}  // namespace stbsim
