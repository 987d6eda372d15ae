/*
 * Turns the stbsim argument list into SimOptions, one option at a time, with a value taken from
 * the next argument where the option needs one. Numbers go through ParseNumber (no sign, base
 * prefixes allowed, range-checked), and "N" or "N:M" values go through ParsePair. Scalar options
 * overwrite earlier values, and keyed faults replace an earlier entry with the same key. Help and
 * version stop parsing at once, and any error stops at the first bad argument with a message
 * naming it.
 */
#include "sim/sim_options.h"

#include <cerrno>
#include <cstdlib>

namespace stbsim {
namespace {

bool ParseNumber(const std::string& text, std::uint64_t max, std::uint64_t& value) {
  // strtoull would accept a sign and wrap "-1" to a huge value, so a leading '-' or '+' is refused
  // first.
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  // Base 0 lets "0x10" give 16 and "010" give 8 (octal), so a leading zero changes the value.
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // *end catches trailing text such as "12ms", and errno catches ERANGE overflow before the range
  // check against max.
  if (errno != 0 || *end != '\0' || v > max) return false;
  value = v;
  return true;
}

bool ParseU32(const std::string& text, std::uint32_t& value) {
  std::uint64_t v = 0;
  if (!ParseNumber(text, 0xFFFFFFFFu, v)) return false;
  value = static_cast<std::uint32_t>(v);
  return true;
}

// "N" or "N:M" with M defaulting to `fallback`.
bool ParsePair(const std::string& text, std::uint32_t fallback, std::uint32_t& first, std::uint32_t& second) {
  // Only the first colon splits: "5" gives 5 and the fallback, "5:9" gives 5 and 9, "5:" fails on
  // the empty part, and "1:2:3" fails because "2:3" is not a number.
  const auto colon = text.find(':');
  if (colon == std::string::npos) {
    second = fallback;
    return ParseU32(text, first);
  }
  return ParseU32(text.substr(0, colon), first) && ParseU32(text.substr(colon + 1), second);
}

}  // namespace

const char* SimStateName(SimState state) {
  switch (state) {
    case SimState::kOff:
      return "off";
    case SimState::kRom:
      return "rom";
    case SimState::kProtocol:
      return "protocol";
  }
  // Reached only for a value outside the three enumerators.
  return "?";
}

const char* SimUsage() {
  return "usage: stbsim --link PATH [options]\n"
         "  --link PATH            symlink to create, pointing at the pty slave the host opens\n"
         "  --flash FILE           flash contents, kept across runs (default stbsim-flash.bin)\n"
         "  --flash-size BYTES     size of a new flash file, 0xFF-filled (default 8388608)\n"
         "  --state off|rom|protocol   state at start (default off)\n"
         "  --reset-after MS       in OFF, the operator resets the box MS after the first byte (default 300)\n"
         "  --baud N               line rate for --pace (default: the host's rate)\n"
         "  --pace                 pace both directions to the line rate\n"
         "  --parity none|odd|even|mark|space   parity assumed for pacing (default even)\n"
         "  --trace FILE           one line per frame, packet, command and fault\n"
         "  --exit-after-reboot    end after acknowledging \"reboot\"\n"
         "  --lenient-line         only trace wrong stop bits instead of refusing\n"
         "  --frame-gap MS         drop a loader frame whose header pauses this long (default 4)\n"
         "  --dump-packet-size N   data bytes per dump packet, 1..2040 (default 1024)\n"
         "  --burn-rate KIBPS      burn speed (default: unlimited)\n"
         "  --burn-end-status      end a burn with status 3 instead of an 'F' packet\n"
         "  -h, --help             show this help\n"
         "  -V, --version          show the version\n"
         "faults (N counts from 1 over the process's life):\n"
         "  --drop-ack N           do not send the Nth acknowledgement (repeatable)\n"
         "  --corrupt-packet N[:OFFSET]   invert the byte at OFFSET (default 19) of the Nth packet sent\n"
         "  --garbage-before N[:COUNT]    send COUNT (default 8) garbage bytes before the Nth packet sent\n"
         "  --fail-command NAME:CODE[:TIMES]  answer command NAME with status 1 and CODE\n"
         "  --silent-burn          after acknowledging \"burn\", send nothing\n"
         "  --burn-quiet MS        no busy or progress reports during a burn; its final report MS after the ack\n"
         "  --burn-fail CODE       a burn leaves the flash untouched and ends with status 1 and CODE\n"
         "  --burn-corrupt OFFSET  a burn stores the byte at flash OFFSET with one bit flipped\n"
         "  --burn-repeat-status S  answer a repeated \"burn\" after the burn with status S, value 0\n"
         "  --dump-total BYTES     announce this total in dump packet 0\n"
         "  --refuse-dump K[:VALUE]  answer the dump request for packet K with status 1 and VALUE (default 0)\n"
         "  --oversize-packet N    the Nth packet sent announces 4096 payload bytes\n"
         "  --withhold-sync K      no echo for the first K sync bytes\n"
         "  --garble-sync K        a wrong echo for the first K sync bytes\n"
         "  --withhold-banner K    no answer to the first K protocol banners\n"
         "  --complement-banner    answer the banner with its complement\n";
}

bool ParseSimOptions(const std::vector<std::string>& args, SimOptions& o, std::string& error, SimRequest& request) {
  // Request and error are reset first, so a caller sees kBox and an empty error unless parsing
  // says otherwise.
  request = SimRequest::kBox;
  error.clear();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Advances i past the value, so the loop does not read it again as an option; a missing value
    // names the option in the error.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    auto number = [&](std::uint32_t& out) {
      std::string v;
      if (!value(v)) return false;
      if (!ParseU32(v, out)) {
        error = a + ": not a number: " + v;
        return false;
      }
      return true;
    };
    auto pair = [&](std::uint32_t fallback, std::uint32_t& first, std::uint32_t& second) {
      std::string v;
      if (!value(v)) return false;
      // Counts run from 1, so a first number of 0 is refused here, but the second number may be 0.
      if (!ParsePair(v, fallback, first, second) || first == 0) {
        error = a + ": expected N or N:M with N from 1: " + v;
        return false;
      }
      return true;
    };
    std::string v;
    std::uint32_t n = 0, m = 0;
    // Returns at once with an empty error, so options after it are not parsed and a missing --link
    // is not reported.
    if (a == "--help" || a == "-h") {
      request = SimRequest::kHelp;
      return false;
    } else if (a == "--version" || a == "-V") {
      request = SimRequest::kVersion;
      return false;
    } else if (a == "--link") {
      if (!value(o.linkPath)) return false;
    } else if (a == "--flash") {
      if (!value(o.flashPath)) return false;
    } else if (a == "--flash-size") {
      // Parsed straight into 64 bits because flashSize is 64-bit, yet capped at 32-bit values;
      // flashSizeGiven records that the user chose a size.
      std::uint64_t size = 0;
      if (!value(v)) return false;
      if (!ParseNumber(v, 0xFFFFFFFFu, size) || size == 0) {
        error = "--flash-size: expected 1..4294967295 bytes: " + v;
        return false;
      }
      o.flashSize = size;
      o.flashSizeGiven = true;
    } else if (a == "--state") {
      if (!value(v)) return false;
      if (v == "off") {
        o.state = SimState::kOff;
      } else if (v == "rom") {
        o.state = SimState::kRom;
      } else if (v == "protocol") {
        o.state = SimState::kProtocol;
      } else {
        error = "--state: expected off, rom or protocol: " + v;
        return false;
      }
    } else if (a == "--reset-after") {
      if (!number(o.resetAfterMs)) return false;
    } else if (a == "--baud") {
      if (!number(o.baud)) return false;
      if (o.baud == 0) {
        error = "--baud: must be above 0";
        return false;
      }
    } else if (a == "--pace") {
      o.pace = true;
    } else if (a == "--parity") {
      if (!value(v)) return false;
      if (v == "none") {
        o.parityBits = 0;
      } else if (v == "odd" || v == "even" || v == "mark" || v == "space") {
        o.parityBits = 1;
      } else {
        error = "--parity: expected none, odd, even, mark or space: " + v;
        return false;
      }
    } else if (a == "--trace") {
      if (!value(o.tracePath)) return false;
    } else if (a == "--exit-after-reboot") {
      o.exitAfterReboot = true;
    } else if (a == "--lenient-line") {
      o.strictLine = false;
    } else if (a == "--frame-gap") {
      if (!number(o.frameGapMs)) return false;
    } else if (a == "--dump-packet-size") {
      if (!number(o.dumpPacketSize)) return false;
      if (o.dumpPacketSize == 0 || o.dumpPacketSize > 2040) {
        error = "--dump-packet-size: expected 1..2040";
        return false;
      }
    } else if (a == "--burn-rate") {
      if (!number(o.burnRate)) return false;
    } else if (a == "--burn-end-status") {
      o.burnEndsWithStatus = true;
    } else if (a == "--drop-ack") {
      if (!pair(0, n, m)) return false;
      o.faults.dropAcks.insert(n);
    } else if (a == "--corrupt-packet") {
      if (!pair(19, n, m)) return false;
      // With no offset, "--corrupt-packet 3" stores offset 19 for packet 3; giving the same N
      // again replaces the offset.
      o.faults.corruptPackets[n] = m;
    } else if (a == "--garbage-before") {
      if (!pair(8, n, m)) return false;
      o.faults.garbageBefore[n] = m;
    } else if (a == "--fail-command") {
      if (!value(v)) return false;
      const auto colon = v.find(':');
      CommandFailure f;
      std::uint32_t times = 0;
      // For "burn:7:2" the name is "burn" and ParsePair gets "7:2" (code 7, times 2); "burn:7"
      // leaves times 0, meaning every time; a leading colon gives an empty name and is refused.
      if (colon == std::string::npos || colon == 0 || !ParsePair(v.substr(colon + 1), 0, f.code, times)) {
        error = "--fail-command: expected NAME:CODE[:TIMES]: " + v;
        return false;
      }
      f.times = times;
      // A second --fail-command for the same name replaces the first.
      o.faults.failCommands[v.substr(0, colon)] = f;
    } else if (a == "--silent-burn") {
      o.faults.silentBurn = true;
    } else if (a == "--burn-quiet") {
      if (!number(n)) return false;
      // n serves as a scratch value because the field is an optional.
      o.faults.burnQuietMs = n;
    } else if (a == "--burn-fail") {
      if (!number(n)) return false;
      o.faults.burnFailCode = n;
    } else if (a == "--burn-corrupt") {
      std::uint64_t offset = 0;
      if (!value(v)) return false;
      // Accepts any 32-bit offset; whether it lies inside the flash is not checked here.
      if (!ParseNumber(v, 0xFFFFFFFFu, offset)) {
        error = "--burn-corrupt: not a 32-bit flash offset: " + v;
        return false;
      }
      o.faults.burnCorrupt = offset;
    } else if (a == "--burn-repeat-status") {
      if (!number(n)) return false;
      if (n > 255) {
        error = "--burn-repeat-status: expected a status byte 0..255";
        return false;
      }
      o.faults.burnRepeatStatus = static_cast<std::uint8_t>(n);
    } else if (a == "--refuse-dump") {
      if (!pair(0, n, m)) return false;
      // Only one refusal is kept: a later --refuse-dump replaces the earlier one, and its value
      // defaults to 0.
      o.faults.refuseDump = std::make_pair(n, m);
    } else if (a == "--dump-total") {
      std::uint64_t total = 0;
      if (!value(v)) return false;
      if (!ParseNumber(v, 0xFFFFFFFFu, total)) {
        error = "--dump-total: not a 32-bit number: " + v;
        return false;
      }
      o.faults.dumpTotal = total;
    } else if (a == "--oversize-packet") {
      if (!pair(0, n, m)) return false;
      o.faults.oversizePackets.insert(n);
    } else if (a == "--withhold-sync") {
      if (!number(o.faults.withholdSync)) return false;
    } else if (a == "--garble-sync") {
      if (!number(o.faults.garbleSync)) return false;
    } else if (a == "--withhold-banner") {
      if (!number(o.faults.withholdBanner)) return false;
    } else if (a == "--complement-banner") {
      o.faults.complementBanner = true;
    } else {
      error = "unknown option: " + a;
      return false;
    }
  }
  // Checked after the loop so --link may appear anywhere in the arguments.
  if (o.linkPath.empty()) {
    error = "--link PATH is required";
    return false;
  }
  return true;
}

}  // namespace stbsim
