// Command line of stbflash: the commands, their options and their help texts.
//
// Parsing is pure: it neither touches the shared state nor prints, so the
// whole grammar can be checked in a table of cases.
#pragma once

#include <string>
#include <vector>

namespace stbflash {

enum class Command { kNone, kUpgrade, kDump, kCheck, kPorts };

struct CliOptions {
  Command command = Command::kNone;
  bool help = false;     // --help: print the command's help and stop
  bool version = false;  // --version (top level only)
  // --port, once per box: device paths, or numbers of the port table. An
  // upgrade runs one box per port at the same time; a dump takes one.
  std::vector<std::string> ports;
  int baudRate = 115200;
  int parity = 2;  // parity code: 0 none, 1 odd, 2 even, 3 mark, 4 space
  bool includeBoot = false;
  std::string projectDir;  // empty: the program's folder
  bool yes = false;
  bool noCompress = false;
  // Read the flash back after the burn and compare it with the image.
  bool verify = false;
  bool json = false;  // events as JSON lines on stdout
  std::string logFile;
  int resetLine = 0;  // ResetLine: the modem line that resets the box, 0 none
  std::string file;   // FIRMWARE (upgrade, check) or OUTPUT (dump)
};

struct ParseResult {
  bool ok = false;
  std::string error;  // one line, without the program name, when !ok
  CliOptions options;
};

// `args` are the words after the program name.
ParseResult ParseCommandLine(const std::vector<std::string>& args);

// Help of one command, or the overview for Command::kNone.
std::string HelpText(Command command);
// Name of a command as typed ("upgrade"), empty for kNone.
const char* CommandName(Command command);

// A port given as a number of the port table: 1..kMaxPorts, or 0 when the
// text is not a plain number (then it is a device path).
int PortNumberFromText(const std::string& text);
// Parity name as typed (case-insensitive) to its code, -1 when unknown.
int ParityFromName(const std::string& name);
// The parity code's name as the command line takes it ("even"), "?" when
// unknown.
std::string ParityWord(int code);

}  // namespace stbflash
