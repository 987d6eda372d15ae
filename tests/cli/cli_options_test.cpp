/*
 * Checks ParseCommandLine, which turns an argument list into a ParseResult: an ok flag, an error
 * text, and an options record with the command, ports, positional file, baud rate, parity code,
 * reset line, flags and paths. Each test feeds lists of arguments and compares fields, or looks
 * for a fragment of the error text. HelpText and PortNumberFromText are checked on their own as
 * well.
 */
#include "cli/cli_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/serial_port.h"

using namespace stbflash;

namespace {

using Args = std::vector<std::string>;

// Only the command, one port and the firmware file are given, so every other field shows its
// default: 115200 baud, parity code 2, all flags off, project folder and log empty.
TEST(CliOptions, UpgradeTakesTheWizardDefaults) {
  ParseResult r = ParseCommandLine({"upgrade", "--port", "/dev/ttyUSB0", "fw.bin"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.options.command, Command::kUpgrade);
  EXPECT_EQ(r.options.ports, Args{"/dev/ttyUSB0"});
  EXPECT_EQ(r.options.file, "fw.bin");
  EXPECT_EQ(r.options.baudRate, 115200);
  EXPECT_EQ(r.options.parity, 2);  // even
  EXPECT_FALSE(r.options.includeBoot);
  EXPECT_FALSE(r.options.yes);
  EXPECT_FALSE(r.options.noCompress);
  EXPECT_FALSE(r.options.verify);
  EXPECT_TRUE(r.options.projectDir.empty());
  EXPECT_TRUE(r.options.logFile.empty());
}

TEST(CliOptions, EveryUpgradeOptionInBothSpellings) {
  // Options work as "--name value", "--name=value" and as short forms (-p, -b, -y). Parity names
  // ignore case, so "Odd" gives code 1. A numeric port stays as the text "3".
  ParseResult r =
      ParseCommandLine({"upgrade", "-p", "3", "--baud=9600", "--parity", "Odd", "--include-boot", "--project-dir=proj",
                        "-y", "--no-compress", "--verify", "--log", "run.log", "fw.bin"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.options.ports, Args{"3"});
  EXPECT_EQ(r.options.baudRate, 9600);
  EXPECT_EQ(r.options.parity, 1);
  EXPECT_TRUE(r.options.includeBoot);
  EXPECT_EQ(r.options.projectDir, "proj");
  EXPECT_TRUE(r.options.yes);
  EXPECT_TRUE(r.options.noCompress);
  EXPECT_TRUE(r.options.verify);
  EXPECT_EQ(r.options.logFile, "run.log");

  // Options may follow the positional file. "dump" accepts the port, baud and parity options, and
  // "space" maps to code 4.
  r = ParseCommandLine({"dump", "fw.out", "-b", "57600", "--port=/dev/pts/4", "--parity=space"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.options.command, Command::kDump);
  EXPECT_EQ(r.options.file, "fw.out");
  EXPECT_EQ(r.options.baudRate, 57600);
  EXPECT_EQ(r.options.parity, 4);
}

TEST(CliOptions, AnUpgradeTakesSeveralPortsInTheirOrder) {
  // Repeated --port options collect in the order given, whichever spelling each uses.
  ParseResult r = ParseCommandLine({"upgrade", "--port", "/dev/ttyUSB1", "-p", "2", "--port=/dev/pts/7", "fw.bin"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.options.ports, (Args{"/dev/ttyUSB1", "2", "/dev/pts/7"}));
}

TEST(CliOptions, ParityNamesMapToTheSerialCodes) {
  // Codes: none 0, odd 1, even 2, mark 3, space 4, matched without regard to case.
  const std::pair<const char*, int> cases[] = {{"none", 0}, {"odd", 1}, {"EVEN", 2}, {"mark", 3}, {"Space", 4}};
  for (auto [name, code] : cases) {
    ParseResult r = ParseCommandLine({"dump", "--port", "1", "--parity", name, "out"});
    ASSERT_TRUE(r.ok) << name << ": " << r.error;
    EXPECT_EQ(r.options.parity, code) << name;
  }
}

TEST(CliOptions, ResetLineNamesAModemLine) {
  // nullptr means the option is left out, which must give kResetLineNone.
  const std::pair<const char*, int> cases[] = {
      {nullptr, kResetLineNone}, {"dtr", kResetLineDtr}, {"RTS", kResetLineRts}, {"none", kResetLineNone}};
  for (auto [name, line] : cases) {
    Args args = {"upgrade", "--port", "1", "fw.bin"};
    // Inserted right after the command word, since options placed before the command are refused.
    if (name != nullptr) args.insert(args.begin() + 1, {"--reset-line", name});
    ParseResult r = ParseCommandLine(args);
    ASSERT_TRUE(r.ok) << (name ? name : "(default)") << ": " << r.error;
    EXPECT_EQ(r.options.resetLine, line) << (name ? name : "(default)");
  }
  // "dump" also takes --reset-line, while "check" refuses it as an unknown option.
  EXPECT_EQ(ParseCommandLine({"dump", "--reset-line=rts", "--port", "1", "out"}).options.resetLine, kResetLineRts);
  ParseResult r = ParseCommandLine({"upgrade", "--port", "1", "--reset-line", "cts", "fw.bin"});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "reset line 'cts' is not one of dtr, rts, none");
  EXPECT_NE(ParseCommandLine({"check", "--reset-line", "dtr", "fw"}).error.find("no option '--reset-line'"),
            std::string::npos);
}

TEST(CliOptions, DoubleDashEndsTheOptions) {
  // After "--", an argument beginning with a dash is taken as the positional file, not as an
  // option.
  ParseResult r = ParseCommandLine({"check", "--", "-odd-name.bin"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.options.file, "-odd-name.bin");
}

// A help flag makes the parse succeed even without the port or file a command needs. The command
// is the one named, including through "help dump"; a bare --help leaves kNone.
TEST(CliOptions, HelpWinsOverMissingArguments) {
  struct Case {
    Args args;
    Command command;
  };
  const Case cases[] = {
      {{"--help"}, Command::kNone},
      {{"help", "dump"}, Command::kDump},
      {{"upgrade", "--help"}, Command::kUpgrade},
      {{"dump", "-h"}, Command::kDump},
      {{"check", "--help"}, Command::kCheck},
      {{"ports", "--help"}, Command::kPorts},
  };
  for (const Case& c : cases) {
    ParseResult r = ParseCommandLine(c.args);
    ASSERT_TRUE(r.ok) << c.args[0] << ": " << r.error;
    EXPECT_TRUE(r.options.help);
    EXPECT_EQ(r.options.command, c.command);
    // Every command's help text, including kNone's, carries the usage line.
    EXPECT_NE(HelpText(c.command).find("Usage: stbflash"), std::string::npos);
  }
}

TEST(CliOptions, UsageErrorsAreRefusedWithAReason) {
  struct Case {
    Args args;
    const char* reason;  // part of the error text
  };
  // Among the rules shown here: numeric ports must lie in 1..32, the baud rate must be one of a
  // fixed set (so 115201 fails), flags refuse "=value", an empty positional is refused, a dump
  // takes one port, and the same port may not be given twice.
  const Case cases[] = {
      {{}, "no command"},
      {{"flash", "x"}, "unknown command 'flash'"},
      {{"--port", "1", "upgrade"}, "command must come first"},
      {{"upgrade", "fw.bin"}, "missing --port"},
      {{"upgrade", "--port", "1"}, "missing FIRMWARE"},
      {{"dump", "--port", "1"}, "missing OUTPUT"},
      {{"upgrade", "--port", "1", "a", "b"}, "unexpected argument 'b'"},
      {{"upgrade", "--port"}, "needs a value"},
      {{"upgrade", "--port", "1", "--speed", "9600", "fw"}, "no option '--speed'"},
      {{"dump", "--port", "1", "--yes", "out"}, "no option '--yes'"},
      {{"dump", "--port", "1", "--include-boot", "out"}, "no option '--include-boot'"},
      {{"dump", "--port", "1", "--verify", "out"}, "no option '--verify'"},
      {{"check", "--port", "1", "fw"}, "no option '--port'"},
      {{"ports", "extra"}, "unexpected argument"},
      {{"upgrade", "--port", "1", "--baud", "115201", "fw"}, "not one of"},
      {{"upgrade", "--port", "1", "--baud", "fast", "fw"}, "not one of"},
      {{"upgrade", "--port", "1", "--parity", "high", "fw"}, "parity 'high'"},
      {{"upgrade", "--port", "0", "fw"}, "out of range"},
      {{"upgrade", "--port", "33", "fw"}, "out of range"},
      {{"upgrade", "--port", "1", "--yes=1", "fw"}, "takes no value"},
      {{"upgrade", "--port", "1", ""}, "empty"},
      {{"dump", "--port", "1", "--port", "2", "out"}, "dump reads one box: give one --port"},
      {{"upgrade", "--port", "/dev/pts/3", "--port", "/dev/pts/3", "fw"}, "port '/dev/pts/3' is given twice"},
  };
  for (const Case& c : cases) {
    ParseResult r = ParseCommandLine(c.args);
    std::string shown;
    // The arguments are joined with spaces only to label a failing case.
    for (const std::string& a : c.args) shown += a + " ";
    EXPECT_FALSE(r.ok) << shown;
    EXPECT_NE(r.error.find(c.reason), std::string::npos) << shown << "-> " << r.error;
  }
}

// Digit-only text from 1 to 32 gives that number. Digit-only text outside that range, including
// text too long to fit, gives -1. Any text with a non-digit, such as "3a" or a device path, gives
// 0 and is treated as a path.
TEST(CliOptions, PortTextIsANumberOfTheTableOrAPath) {
  EXPECT_EQ(PortNumberFromText("1"), 1);
  EXPECT_EQ(PortNumberFromText("32"), 32);
  EXPECT_EQ(PortNumberFromText("33"), -1);
  EXPECT_EQ(PortNumberFromText("0"), -1);
  EXPECT_EQ(PortNumberFromText("99999999999"), -1);
  EXPECT_EQ(PortNumberFromText("/dev/ttyS0"), 0);
  EXPECT_EQ(PortNumberFromText("3a"), 0);
}

}  // namespace
