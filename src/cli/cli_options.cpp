/*
 * Turns the words after the program name into a CliOptions value or a one-line error, without
 * printing anything. ParseCommandLine hands the first word to ParseFirstWord, which settles help,
 * version or the command. Each later word is then an operand, the "--" end marker, a help flag, or
 * an option for ParseOption. ParseOption finds the option in kOptionDefs and checks it against the
 * command's OptionsOf mask, then Apply checks and stores the value. TakeOperands checks the file
 * and the ports last. Fail and Succeed build every result, and HelpText gives the usage text that
 * the error hint points to.
 */
#include "cli/cli_options.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>
#include <string_view>

#include "link/serial_port.h"
#include "session/shared_state.h"

namespace stbflash {

namespace {

// Each char is passed to std::tolower as unsigned char, because a negative char value would be
// outside what tolower accepts; only single bytes are lowered, so multi-byte text is left as it
// is.
std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The empty text is not all digits, so "" is treated as a device path and never as a port number;
// "12" gives true, "1a" and "-1" give false.
bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Matching is exact and case-sensitive: "Upgrade" is an unknown command.
std::optional<Command> CommandFromName(std::string_view name) {
  if (name == "upgrade") return Command::kUpgrade;
  if (name == "dump") return Command::kDump;
  if (name == "check") return Command::kCheck;
  if (name == "ports") return Command::kPorts;
  return std::nullopt;
}

// Which options a command takes.
enum OptionBit : unsigned {
  // Each option has its own bit, so OptionsOf can state a command's allowed options as one mask,
  // and ParseOption accepts an option only when its OptionDef.bit is in that mask.
  kOptPort = 1u << 0,
  kOptBaud = 1u << 1,
  kOptParity = 1u << 2,
  kOptIncludeBoot = 1u << 3,
  kOptProjectDir = 1u << 4,
  kOptYes = 1u << 5,
  kOptNoCompress = 1u << 6,
  kOptLog = 1u << 7,
  kOptJson = 1u << 8,
  kOptResetLine = 1u << 9,
  kOptVerify = 1u << 10,
};

// Check, ports and kNone give an empty mask, so any option after them fails as unknown; dump
// leaves out include-boot, yes, no-compress and verify.
unsigned OptionsOf(Command command) {
  switch (command) {
    case Command::kUpgrade:
      return kOptPort | kOptBaud | kOptParity | kOptIncludeBoot | kOptProjectDir | kOptYes | kOptNoCompress | kOptLog |
             kOptJson | kOptResetLine | kOptVerify;
    case Command::kDump:
      return kOptPort | kOptBaud | kOptParity | kOptProjectDir | kOptLog | kOptJson | kOptResetLine;
    default:
      return 0;
  }
}

// shortName 0 means the option has only the long form; takesValue decides whether a value is taken
// from after "=" or from the next word.
struct OptionDef {
  std::string_view longName;
  char shortName;
  unsigned bit;
  bool takesValue;
};

// ParseOption searches this table in order; the long and short names are all distinct, so at most
// one entry matches a word.
constexpr OptionDef kOptionDefs[] = {
    {"port", 'p', kOptPort, true},
    {"baud", 'b', kOptBaud, true},
    {"parity", 0, kOptParity, true},
    {"include-boot", 0, kOptIncludeBoot, false},
    {"project-dir", 0, kOptProjectDir, true},
    {"yes", 'y', kOptYes, false},
    {"no-compress", 0, kOptNoCompress, false},
    {"verify", 0, kOptVerify, false},
    {"log", 0, kOptLog, true},
    {"json", 0, kOptJson, false},
    {"reset-line", 0, kOptResetLine, true},
};

// The result's ok stays false, and the command is kept only so that the caller can point to that
// command's help.
ParseResult Fail(std::string error, Command command = Command::kNone) {
  ParseResult result;
  result.error = std::move(error);
  result.options.command = command;  // for the hint to that command's help
  return result;
}

// Stores one option's value; returns an error text or empty.
std::string Apply(const OptionDef& option, const std::string& value, CliOptions& options) {
  // Apply switches on the option's bit; options that take no value get an empty value and only set
  // their flag.
  switch (option.bit) {
    case kOptPort:
      // A digits-only value is range-checked here: "0" or "500" fails, while "/dev/ttyUSB0" is
      // stored as typed. Duplicates are compared as text.
      if (value.empty()) return "--port needs a device path or a port number";
      if (AllDigits(value) && PortNumberFromText(value) <= 0)
        return "port number " + value + " is out of range (1 to " + std::to_string(kMaxPorts) + ")";
      if (std::find(options.ports.begin(), options.ports.end(), value) != options.ports.end())
        return "port '" + value + "' is given twice";
      options.ports.push_back(value);
      return {};
    case kOptBaud: {
      const int* end = std::end(kRateTable);
      // The length limit of six digits keeps std::stoi in range (115200 has six); a longer or
      // non-numeric value leaves hit at end and gives the error listing every rate in kRateTable.
      const int* hit =
          AllDigits(value) && value.size() <= 6 ? std::find(std::begin(kRateTable), end, std::stoi(value)) : end;
      if (hit == end) {
        std::string rates;
        for (int rate : kRateTable) rates += (rates.empty() ? "" : ", ") + std::to_string(rate);
        return "bit rate '" + value + "' is not one of " + rates;
      }
      options.baudRate = *hit;
      return {};
    }
    case kOptParity: {
      int code = ParityFromName(value);
      // ParityFromName ignores case, so "EVEN" and "even" both pass.
      if (code < 0) return "parity '" + value + "' is not one of none, odd, even, mark, space";
      options.parity = code;
      return {};
    }
    case kOptIncludeBoot:
      options.includeBoot = true;
      return {};
    case kOptProjectDir:
      if (value.empty()) return "--project-dir needs a folder";
      options.projectDir = value;
      return {};
    case kOptYes:
      options.yes = true;
      return {};
    case kOptNoCompress:
      options.noCompress = true;
      return {};
    case kOptJson:
      options.json = true;
      return {};
    case kOptVerify:
      options.verify = true;
      return {};
    case kOptLog:
      if (value.empty()) return "--log needs a file name";
      options.logFile = value;
      return {};
    case kOptResetLine: {
      // The name is lowered first, so "DTR" and "dtr" select the same line.
      const std::string line = Lower(value);
      if (line == "none")
        options.resetLine = kResetLineNone;
      else if (line == "dtr")
        options.resetLine = kResetLineDtr;
      else if (line == "rts")
        options.resetLine = kResetLineRts;
      else
        return std::string("reset line '").append(value) + "' is not one of dtr, rts, none";
      return {};
    }
  }
  // Every bit in kOptionDefs has a case above, so this text comes back only for a bit that has no
  // case.
  return "internal: unhandled option";
}

}  // namespace

// The empty name for kNone lets callers print a help hint without a command word.
const char* CommandName(Command command) {
  switch (command) {
    case Command::kUpgrade:
      return "upgrade";
    case Command::kDump:
      return "dump";
    case Command::kCheck:
      return "check";
    case Command::kPorts:
      return "ports";
    case Command::kNone:
      break;
  }
  return "";
}

// The length check runs before std::stoi, so a long run of digits cannot overflow: "007" gives 7,
// "0001" gives -1, "0" gives -1, and "ttyS0" gives 0 (a device path).
int PortNumberFromText(const std::string& text) {
  if (!AllDigits(text)) return 0;
  if (text.size() > 3) return -1;
  int number = std::stoi(text);
  return number >= 1 && number <= kMaxPorts ? number : -1;
}

// The command line names parities as the Configure page lists them, in
// lower case.
int ParityFromName(const std::string& name) {
  const std::string lower = Lower(name);
  // kParityNames and kParityTable are read as parallel arrays: the name at index i belongs to the
  // code at the same index. Both sides are lowered, so the comparison ignores case.
  for (std::size_t i = 0; i < std::size(kParityNames); ++i)
    if (lower == Lower(kParityNames[i])) return kParityTable[i];
  return -1;
}

// The name is lowered so that it reads as the command line accepts it.
std::string ParityWord(int code) { return Lower(ParityName(code)); }

namespace {

// The options are copied into the result as they stand at this point, including a help request
// with no file.
ParseResult Succeed(const CliOptions& options) {
  ParseResult result;
  result.options = options;
  result.ok = true;
  return result;
}

// The first word: a command, or --help / help [COMMAND] / --version alone.
// Sets `options` and returns nothing when a command's options follow.
std::optional<ParseResult> ParseFirstWord(const std::vector<std::string>& args, CliOptions& options) {
  // An empty command line fails with command kNone, so the hint points to the general help.
  if (args.empty()) return Fail("no command given");
  const std::string& first = args[0];
  if (first == "-h" || first == "--help" || first == "help") {
    // For "help upgrade" the command is set so that its own help is shown; words after the command
    // name are not looked at.
    if (first == "help" && args.size() > 1) {
      auto command = CommandFromName(args[1]);
      if (!command) return Fail("unknown command '" + args[1] + "'");
      options.command = *command;
    }
    options.help = true;
    return Succeed(options);
  }
  if (first == "--version" || first == "-V") {
    options.version = true;
    return Succeed(options);
  }
  auto command = CommandFromName(first);
  // A first word that starts with a dash and is not help or version gets a message that puts the
  // command first, instead of "unknown command".
  if (!command) {
    if (!first.empty() && first[0] == '-') return Fail("a command must come first (upgrade, dump, check, ports)");
    return Fail("unknown command '" + first + "'");
  }
  options.command = *command;
  // No result means that a command was found and the remaining words are still to be parsed.
  return std::nullopt;
}

// One option at args[*i] (--name, --name=value, -x, -x value); *i moves past
// a value given as the next word. Returns the failure, or nothing.
std::optional<ParseResult> ParseOption(const std::vector<std::string>& args, std::size_t* i, CliOptions& options) {
  const std::string& arg = args[*i];
  const OptionDef* option = nullptr;
  std::string value;
  bool inlineValue = false;
  // rfind at position 0 tests for the "--" prefix. "--baud=9600" splits into the name "baud" and
  // the value "9600"; "--baud=" gives an inline empty value.
  if (arg.rfind("--", 0) == 0) {
    std::string_view body(arg);
    body.remove_prefix(2);
    std::size_t eq = body.find('=');
    std::string_view name = body.substr(0, eq);
    if (eq != std::string_view::npos) {
      value = std::string(body.substr(eq + 1));
      inlineValue = true;
    }
    for (const OptionDef& s : kOptionDefs)
      if (s.longName == name) option = &s;
  } else if (arg.size() == 2) {
    for (const OptionDef& s : kOptionDefs)
      if (s.shortName != 0 && s.shortName == arg[1]) option = &s;
  }
  // Texts are built front to back: a literal + std::string(...) inserts at
  // the string's start, which GCC 12 at -O3 takes for an overlapping copy
  // (-Wrestrict).
  if (option == nullptr || (option->bit & OptionsOf(options.command)) == 0)
    return Fail(std::string("'").append(CommandName(options.command)) + "' has no option '" + arg + "'",
                options.command);
  // The next word is taken as the value whatever it looks like, so "--log --json" logs to a file
  // named "--json"; "-p" as the last word fails.
  if (option->takesValue && !inlineValue) {
    if (*i + 1 >= args.size()) return Fail("option '" + arg + "' needs a value", options.command);
    value = args[++*i];
  } else if (!option->takesValue && inlineValue) {
    return Fail(std::string("option '--").append(option->longName) + "' takes no value", options.command);
  }
  // The value is checked only after the option has passed the command's mask.
  std::string error = Apply(*option, value, options);
  if (!error.empty()) return Fail(error, options.command);
  return std::nullopt;
}

// The words that are no options: the file of upgrade, dump and check.
ParseResult TakeOperands(const std::vector<std::string>& operands, CliOptions& options) {
  // The checks run in a fixed order: the file count, an empty name, then the ports. "upgrade
  // fw.bin" therefore fails with "missing --port", and "upgrade" alone fails with "missing
  // FIRMWARE file".
  switch (options.command) {
    case Command::kUpgrade:
    case Command::kDump:
    case Command::kCheck: {
      const char* what = options.command == Command::kDump ? "OUTPUT" : "FIRMWARE";
      if (operands.empty()) return Fail(std::string("missing ") + what + " file", options.command);
      if (operands.size() > 1) return Fail("unexpected argument '" + operands[1] + "'", options.command);
      if (operands[0].empty()) return Fail(std::string(what) + " file name is empty", options.command);
      options.file = operands[0];
      // Check reads only a file, so it needs no port; a dump reads one box, so it allows exactly
      // one port, while an upgrade accepts several.
      if (options.command != Command::kCheck && options.ports.empty()) return Fail("missing --port", options.command);
      if (options.command == Command::kDump && options.ports.size() > 1)
        return Fail("dump reads one box: give one --port", options.command);
      break;
    }
    case Command::kPorts:
      // Ports takes no operands at all.
      if (!operands.empty()) return Fail("unexpected argument '" + operands[0] + "'", options.command);
      break;
    case Command::kNone:
      break;
  }
  return Succeed(options);
}

}  // namespace

ParseResult ParseCommandLine(const std::vector<std::string>& args) {
  CliOptions options;
  if (std::optional<ParseResult> ended = ParseFirstWord(args, options)) return *ended;
  std::vector<std::string> operands;
  bool optionsEnded = false;
  // The loop starts after the command word. A lone "-" is an operand, and after "--" every word is
  // an operand, including "-h".
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-h" || arg == "--help") {
      // Help found later in the line does not stop the loop, so a bad option after it still fails.
      options.help = true;
    } else if (std::optional<ParseResult> failed = ParseOption(args, &i, options)) {
      return *failed;
    }
  }
  // With help asked for, the operand checks are skipped, so "upgrade --help" succeeds without a
  // file or a port.
  if (options.help) return Succeed(options);
  return TakeOperands(operands, options);
}

// Each text starts as a std::string so that the char arrays after it can be joined with +.
std::string HelpText(Command command) {
  // The link options are shared by the upgrade and dump texts.
  static const char kLinkOptions[] =
      "  -p, --port PORT        serial device path (e.g. /dev/ttyUSB0), or a number\n"
      "                         from \"stbflash ports\"\n"
      "  -b, --baud RATE        bit rate: 110, 300, 600, 1200, 2400, 4800, 9600, 14400,\n"
      "                         19200, 38400, 56000, 57600 or 115200 (default 115200)\n"
      "      --parity P         none, odd, even, mark or space (default even)\n"
      "      --project-dir DIR  folder holding flashburn.ini, the SDRAM set-up file and\n"
      "                         the project's images (default: the program's folder\n"
      "                         if it holds flashburn.ini, else ~/.config/stbflash)\n"
      "      --log FILE         write a time-stamped log of every step and of the\n"
      "                         protocol to FILE\n"
      "      --json             one JSON object per event on stdout (the run's\n"
      "                         texts and progress go to stderr)\n"
      "      --reset-line L     dtr, rts or none (default none): pulse that modem line\n"
      "                         for 100 ms to reset a box wired for it\n";
  static const char kExit[] = "\nExit status: 0 success, 1 failure, 2 usage error.\n";

  switch (command) {
    case Command::kUpgrade:
      return std::string(
                 "Usage: stbflash upgrade --port PORT [--port PORT ...] [OPTIONS] FIRMWARE\n"
                 "\n"
                 "Checks FIRMWARE, brings the box up from reset (reset it when asked to),\n"
                 "downloads the image into its memory and, once confirmed, burns it into\n"
                 "flash. Without --include-boot the file's boot-loader chunk is left out.\n"
                 "\n"
                 "With several --port options the boxes are upgraded at the same time, one\n"
                 "run per port; the burn is confirmed once for all of them (with --yes each\n"
                 "box burns as soon as its image is in), a table of the results ends the\n"
                 "output, and --log FILE writes one log per port (the port's name inserted\n"
                 "before FILE's extension). The exit status is 0 only when every box was\n"
                 "upgraded.\n"
                 "\n"
                 "Options:\n") +
             kLinkOptions +
             "      --include-boot     also write the boot-loader chunk (from address 0)\n"
             "  -y, --yes              burn without asking\n"
             "      --no-compress      send the image uncompressed\n"
             "      --verify           after the burn, read the whole flash back and\n"
             "                         compare the range written (as long as a dump)\n"
             "  -h, --help             show this help\n" +
             kExit;
    case Command::kDump:
      return std::string(
                 "Usage: stbflash dump --port PORT [OPTIONS] OUTPUT\n"
                 "\n"
                 "Brings the box up from reset (reset it when asked to), reads its flash\n"
                 "back and writes the raw bytes to OUTPUT (replaced if it exists).\n"
                 "\n"
                 "Options:\n") +
             kLinkOptions + "  -h, --help             show this help\n" + kExit;
    case Command::kCheck:
      return std::string(
                 "Usage: stbflash check FIRMWARE\n"
                 "\n"
                 "Walks the chunk chain of FIRMWARE, verifies every chunk's checksum and\n"
                 "prints the chain and the size of the boot-loader chunk. A file that would\n"
                 "be refused for an upgrade gives \"Wrong file!\".\n"
                 "\n"
                 "Options:\n"
                 "  -h, --help             show this help\n") +
             kExit;
    case Command::kPorts:
      return std::string(
                 "Usage: stbflash ports\n"
                 "\n"
                 "Lists the serial ports with the numbers that --port accepts.\n"
                 "\n"
                 "Options:\n"
                 "  -h, --help             show this help\n") +
             kExit;
    case Command::kNone:
      break;
  }
  // kNone gives the general usage with the list of commands.
  return std::string(
             "Usage: stbflash COMMAND [OPTIONS] [FILE]\n"
             "\n"
             "Upgrades the flash of a set-top box over a serial line, or reads it back.\n"
             "\n"
             "Commands:\n"
             "  upgrade   check a firmware file, download it into the box and burn it\n"
             "  dump      read the box's flash back into a file\n"
             "  check     verify a firmware file's chunk chain\n"
             "  ports     list the serial ports and their numbers\n"
             "\n"
             "Run \"stbflash COMMAND --help\" for the options of a command.\n"
             "\n"
             "Options:\n"
             "  -h, --help             show this help\n"
             "  -V, --version          show the version\n") +
         kExit;
}

}  // namespace stbflash
