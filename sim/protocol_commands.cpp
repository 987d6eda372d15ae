// The protocol program's commands: address, transfer, burn, dump and
// reboot, the answer to a repeated command, and the transfer, burn and dump
// dialogues that follow an accepted command.
#include <algorithm>

#include "sim/command_words.h"
#include "sim/lzma_image.h"
#include "sim/sim_engine.h"

namespace stbsim {
namespace {

using Ms = std::chrono::milliseconds;

// A chunk that is all 0xFF is erased flash, and HandleDumpRequest marks such a packet blank.
bool AllErased(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

}  // namespace

// Recording status 0 and value 0 as an unrefused m_last means a repeat of this command number gets
// the same acknowledgement without the command running again.
void SimEngine::Accept(const WirePacket& command, const std::string& word) {
  m_last = {true, command.command, false, 0, 0};
  m_trace.Line("command %s accepted cmd=%u", word.c_str(), command.command);
  SendAck(command, 0, 0);
}

// Marking m_last as refused means HandleCommand will carry out a repeat of this command number
// afresh instead of replaying the refusal.
void SimEngine::Refuse(const WirePacket& command, const std::string& word, std::uint32_t code, const char* reason) {
  m_last = {true, command.command, true, 1, code};
  m_trace.Line("command %s refused cmd=%u code=%u reason=%s", word.empty() ? "?" : word.c_str(), command.command, code,
               reason);
  SendAck(command, 1, code);
}

// Dump data packets go out under the accepted command's number and attempt, so both are kept for
// the later requests.
void SimEngine::StartDialogue(Dialogue dialogue, const WirePacket& command) {
  m_dialogue = dialogue;
  m_dialogueCommand = command.command;
  m_dialogueAttempt = command.attempt;
}

void SimEngine::HandleCommand(const WirePacket& p) {
  // Repeats are matched by command number alone; the repeat's payload is not compared.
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
  // The line must end in exactly one CR and contain no other CR and no NUL. "dump 0 16\r" passes;
  // "dump\r0\r" is refused with an empty word, which is traced as "?".
  const std::string text(p.payload.begin(), p.payload.end());
  if (text.empty() || text.back() != '\r' || text.find('\r') != text.size() - 1 ||
      text.find('\0') != std::string::npos) {
    Refuse(p, "", kCodeBadCommandLine, "line-not-ending-in-one-cr");
    return;
  }
  const std::vector<std::string> words = SplitWords(text.substr(0, text.size() - 1));
  const std::string word = words.empty() ? std::string() : words[0];

  // Fault refusals come before argument checks, so a faulted word is refused even when its
  // arguments are bad.
  if (const std::optional<std::uint32_t> code = m_faults.FailCommand(word)) {
    Refuse(p, word, *code, "fault");
    return;
  }

  const std::uint64_t flashSize = m_flash.Size();
  std::uint64_t a = 0, b = 0;
  if (word == "address") {
    // The parser accepts up to 0xFFFFFFFF, then the address must lie inside the flash: on a 16 MiB
    // flash, 16777215 is the highest accepted address.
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
    // "transfer N" sends N bytes that are the image itself. "transfer -z U C" announces U unpacked
    // bytes sent as C compressed bytes, so total is the number of bytes on the wire.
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
    // Both limits are checked before the command is accepted: the image must fit the flash, and
    // the bytes sent must fit the receive buffer.
    if (t.uncompressed > flashSize || t.total > kReceiveBufferBytes) {
      Refuse(p, word, kCodeNoBuffer, "too-large");
      return;
    }
    // Accepting a transfer throws away the previous image, so a failed or partial transfer leaves
    // nothing to burn.
    m_transfer = std::move(t);
    m_image.clear();
    StartDialogue(Dialogue::kTransfer, p);
    m_imageState = ImageState::kReceiving;
    m_trace.Line("transfer start bytes=%u image=%u compressed=%d", m_transfer.total, m_transfer.uncompressed,
                 m_transfer.compressed ? 1 : 0);
    Accept(p, word);
    // A zero-byte transfer has no data packets, so it finishes at once. The plain form gives an
    // empty ready image that burn refuses; the "-z" form fails to unpack, since a stream needs at
    // least 13 bytes.
    if (m_transfer.total == 0) FinishTransfer();
    return;
  }
  if (word == "burn") {
    // The refusals are checked in this order, so a burn with no address is refused for that even
    // while an image is still arriving. The final flash-bounds check adds in 64 bits so address
    // plus size cannot wrap.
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
    // The bounds check adds the two values in 64 bits, each at most 0xFFFFFFFF, so it cannot wrap.
    // On a 4096-byte flash, "dump 4000 100" is refused and "dump 4000 0" reads 96 bytes.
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
    // A dump-total fault can announce a different total. Requests are then served up to that
    // total, and bytes past the flash read as 0xFF.
    m_dump.total = m_faults.DumpTotal(b == 0 ? flashSize - a : b);
    StartDialogue(Dialogue::kDump, p);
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
    // The acknowledgement is sent and the host given up to a second to read it before the box
    // turns off.
    Accept(p, word);
    // Let the host take the answer before the box goes quiet (and, with
    // --exit-after-reboot, before the pty goes away).
    m_line.WaitHostRead(1000);
    EnterState(SimState::kOff, "reboot");
    // Setting m_exit only marks the exit; the state change to off has already happened.
    if (m_options.exitAfterReboot) m_exit = true;
    return;
  }
  Refuse(p, word, kCodeBadCommandLine, "unknown-command");
}

// Every answer carries t.held, the number of the last packet kept, so a host that lost an answer
// learns where to resume.
void SimEngine::HandleTransferData(const WirePacket& p) {
  Transfer& t = m_transfer;
  // A payload too short to hold the 4-byte packet number stores nothing and is answered with the
  // held number.
  if (p.payload.size() < 4) {
    m_trace.Line("transfer packet too-short len=%zu", p.payload.size());
    SendAck(p, 0, t.held);
    return;
  }
  const std::uint32_t num = GetBe32(p.payload.data());
  const std::size_t size = p.payload.size() - 4;
  // After a failure, or once the image is no longer receiving, data packets only hear the final
  // state again, so late or repeated packets change nothing.
  if (t.failCode != 0 || m_imageState != ImageState::kReceiving) {
    SendTransferState(p);
    return;
  }
  // Packets must arrive numbered 1, 2, 3 and so on. A repeat of a packet already held, or a skip
  // ahead, only re-announces the held number.
  if (num != t.held + 1) {
    m_trace.Line("transfer packet num=%u out-of-order holding=%u", num, t.held);
    SendAck(p, 0, t.held);
    return;
  }
  // Every packet but the last must carry exactly kTransferChunk bytes, and the last carries the
  // rest. With a chunk of 1024 and a total of 2500, the sizes are 1024, 1024 and 452.
  const std::uint32_t expected =
      std::min<std::uint32_t>(kTransferChunk, t.total - static_cast<std::uint32_t>(t.received.size()));
  if (size != expected) {
    m_trace.Line("transfer packet num=%u len=%zu expected=%u refused", num, size, expected);
    SendAck(p, 0, t.held);
    return;
  }
  // The four-byte packet number is skipped; only the data after it is kept.
  t.received.insert(t.received.end(), p.payload.begin() + 4, p.payload.end());
  t.held = num;
  // FinishTransfer runs before the answer, so the last packet's acknowledgement already reports
  // completion (status 3) or unpack failure (status 1).
  if (t.received.size() >= t.total) FinishTransfer();
  SendTransferState(p);
}

// Status 1 carries the failure code; status 3 carries the held number once receiving has ended;
// otherwise status 0 carries the held number.
void SimEngine::SendTransferState(const WirePacket& to) {
  const Transfer& t = m_transfer;
  if (t.failCode != 0) {
    SendAck(to, 1, t.failCode);
  } else if (m_imageState != ImageState::kReceiving) {
    SendAck(to, 3, t.held);
  } else {
    SendAck(to, 0, t.held);
  }
}

void SimEngine::FinishTransfer() {
  Transfer& t = m_transfer;
  if (!t.compressed) {
    m_image = std::move(t.received);
    // Clearing puts the moved-from vector into a known empty state.
    t.received.clear();
    m_imageState = ImageState::kReady;
    m_trace.Line("transfer complete bytes=%u image=%zu", t.total, m_image.size());
    return;
  }
  std::string why;
  // On failure UnpackLzmaAlone leaves m_image empty, and kFailed makes burn refuse with
  // kCodeCompressError.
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
  const std::uint32_t size = static_cast<std::uint32_t>(m_image.size());
  m_trace.Line("burn start addr=%u len=%u", m_address, size);
  // Silent suppresses everything after the acknowledgement, including the final report. Quiet,
  // checked next, only drops the busy status and the progress reports.
  const bool silent = m_faults.BurnSilent();
  // Quiet: no busy status, no progress; only the final report (if any).
  const bool quiet = m_faults.BurnQuiet();
  // Report packets are numbered from 1 in the order they are sent.
  std::uint32_t number = 0;
  auto report = [&](const std::string& text) {
    WirePacket r = MakeDataPacket(command.command, command.attempt, ++number,
                                  std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    SendPacket(r);
  };
  // What a repeated "burn" learns once the burn has ended.
  auto ended = [&](std::uint8_t status, std::uint32_t value) {
    const auto [repeatStatus, repeatValue] = m_faults.BurnRepeatAnswer(status, value);
    // The outcome is stored as unrefused, so a repeated "burn" replays it instead of burning
    // again.
    m_last = {true, command.command, false, repeatStatus, repeatValue};
  };
  // Erasing first: the host hears "busy".
  if (!quiet) SendPacket(MakeStatusPacket(command.command, command.attempt, 2, 0));
  // A stop during the pause ends the burn before anything is written. m_last is then still the
  // acceptance, so a repeat hears status 0.
  if (const std::optional<std::uint32_t> ms = m_faults.BurnQuietMs()) {
    if (!Pause(*ms)) return;
  }
  // A fail code ends the burn before any write; a repeat learns status 1 with that code.
  if (const std::optional<std::uint32_t> code = m_faults.BurnFailCode()) {
    ended(1, *code);
    if (!silent) SendPacket(MakeStatusPacket(command.command, command.attempt, 1, *code));
    return;
  }
  const Clock::time_point start = Clock::now();
  for (std::uint32_t done = 0; done < size;) {
    // The image is written in chunks of kBurnReportBytes. With a chunk of 65536 and a 150000-byte
    // image, the progress reports are B64, B128 and B146.
    const std::uint32_t n = std::min(kBurnReportBytes, size - done);
    const std::uint64_t at = std::uint64_t{m_address} + done;
    std::span<const std::uint8_t> chunk = std::span(m_image).subspan(done, n);
    std::vector<std::uint8_t> spoiled;
    // Only a copy of the chunk is spoiled, by flipping its lowest bit, so m_image keeps the true
    // bytes.
    if (const std::optional<std::size_t> bad = m_faults.BurnCorruptIndex(at, n)) {
      spoiled.assign(chunk.begin(), chunk.end());
      spoiled[*bad] ^= 0x01;
      chunk = spoiled;
    }
    if (!m_flash.Write(at, chunk)) {
      m_trace.Line("burn error at=%u", m_address + done);
      ended(1, kCodeBurnError);
      if (!silent) report("E");
      return;
    }
    done += n;
    // The sleep target is start plus done/(1024*burnRate) seconds, so burnRate is in KiB per
    // second. At a rate of 64, done 65536 waits until one second after start.
    if (m_options.burnRate > 0) {
      m_line.SleepUntil(start +
                        std::chrono::microseconds(std::uint64_t{done} * 1000000 / (1024ull * m_options.burnRate)));
    }
    // A stop mid-burn returns without calling ended, so m_last stays the acceptance.
    if (m_line.StopRequested()) return;
    // Built front to back: "B" + std::string inserts at the start, which
    // GCC 12 at -O3 takes for an overlapping copy (-Wrestrict).
    if (!quiet) report(std::string("B").append(std::to_string(done / 1024)));
  }
  m_trace.Line("burn done addr=%u len=%u", m_address, size);
  // A repeated "burn" now learns that it has finished.
  ended(3, 0);
  // A silent burn records its outcome for repeats but sends no final report.
  if (silent) return;
  // The option chooses the final word: status 3, or an "F" report.
  if (m_options.burnEndsWithStatus) {
    SendPacket(MakeStatusPacket(command.command, command.attempt, 3, 0));
  } else {
    report("F");
  }
}

// Sleeping in slices of at most 20 ms lets a stop request be seen quickly. The result is false
// when a stop cut the pause short.
bool SimEngine::Pause(std::uint32_t ms) {
  const Clock::time_point end = Clock::now() + Ms(ms);
  while (Clock::now() < end) {
    if (m_line.StopRequested()) return false;
    m_line.SleepUntil(std::min(end, Clock::now() + Ms(20)));
  }
  return !m_line.StopRequested();
}

void SimEngine::HandleDumpRequest(const WirePacket& p) {
  const std::uint32_t num = GetBe32(p.payload.data());
  const std::uint64_t packetSize = m_options.dumpPacketSize;
  if (const std::optional<std::uint32_t> value = m_faults.RefuseDump(num)) {
    SendAck(p, 1, *value);
    return;
  }
  // Request 0 is answered with data packet 0, which carries the total as four big-endian bytes;
  // the total is cut to 32 bits.
  if (num == 0) {
    std::uint8_t total[4];
    PutBe32(total, static_cast<std::uint32_t>(m_dump.total));
    SendPacket(MakeDataPacket(m_dialogueCommand, m_dialogueAttempt, 0, total));
    return;
  }
  // Request n covers the bytes from (n-1) times the packet size onward: with a packet size of
  // 1024, request 3 starts at 2048.
  const std::uint64_t offset = (std::uint64_t{num} - 1) * packetSize;
  // A request past the total is answered with status 3, which marks the end of the dump.
  if (offset >= m_dump.total) {
    m_trace.Line("dump end num=%u", num);
    SendAck(p, 3, 0);
    return;
  }
  // The last packet is shorter: with a total of 2500 and a packet size of 1024, request 3 reads
  // 452 bytes.
  std::vector<std::uint8_t> data(static_cast<std::size_t>(std::min(packetSize, m_dump.total - offset)));
  if (!m_flash.Read(m_dump.offset + offset, data)) {
    m_trace.Line("dump read-error at=%llu", static_cast<unsigned long long>(m_dump.offset + offset));
    SendAck(p, 1, 0x10006);
    return;
  }
  WirePacket d = MakeDataPacket(m_dialogueCommand, m_dialogueAttempt, num, data);
  // A packet read entirely from erased flash is flagged blank.
  if (AllErased(data)) d.blank = 1;
  SendPacket(d);
}

}  // namespace stbsim
