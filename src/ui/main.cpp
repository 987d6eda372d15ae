// stbflash-wizard: the upgrade wizard.
//
//   stbflash-wizard [--port DEVICE] [--project-dir DIR]
//   stbflash-wizard --help | --version
//
// --port puts a serial device first in the port list (also one that the
// scan does not find, such as a pseudo-terminal); --project-dir names the
// folder of flashburn.ini and the SDRAM set-up files (default: the folder of
// the program itself).
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <cstdio>
#include <cstdlib>

#include "base/version.h"
#include "link/serial_port.h"
#include "session/shared_state.h"
#include "ui/no_settings.h"
#include "ui/page_reporter.h"
#include "ui/wizard_sheet.h"

using namespace stbflash;

int main(int argc, char** argv) {
  // --help and --version are answered before the window system is asked
  // for, so that they work without a display.
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Upgrades the flash of a set-top box over a serial line."));
  const QCommandLineOption helpOption = parser.addHelpOption();
  const QCommandLineOption versionOption(QStringList{QStringLiteral("V"), QStringLiteral("version")},
                                         QStringLiteral("Displays version information."));
  QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Serial device listed first."),
                                QStringLiteral("DEVICE"));
  QCommandLineOption projectOption(QStringLiteral("project-dir"),
                                   QStringLiteral("Folder of the project files (default: the program's folder when it "
                                                  "holds flashburn.ini, else $XDG_CONFIG_HOME/stbflash, "
                                                  "~/.config/stbflash, when it exists)."),
                                   QStringLiteral("DIR"));
  parser.addOption(versionOption);
  parser.addOption(portOption);
  parser.addOption(projectOption);
  // Qt's own options (-platform, -style) are known only once the application
  // exists: a command line this parse refuses is parsed again then.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  if (parser.parse(arguments)) {
    if (parser.isSet(helpOption) || parser.isSet(QStringLiteral("help-all"))) {
      // A console application gives the help its program name; it needs no
      // display. process() prints the help and ends the program.
      QCoreApplication console(argc, argv);
      parser.process(console);
    }
    if (parser.isSet(versionOption)) {
      std::printf("stbflash-wizard %s\n", STBFLASH_VERSION);
      return 0;
    }
  }

  // Nothing outlives the process: no settings file of Qt's either.
  UseNoUserSettings();
  QApplication app(argc, argv);
  // The name screen readers list the program under, whatever the file is
  // called.
  QApplication::setApplicationName(QString::fromLatin1(CMyPropertySheet::kProgramName));
  QApplication::setApplicationVersion(QStringLiteral(STBFLASH_VERSION));
  parser.process(app);
  if (parser.isSet(versionOption)) {
    std::printf("stbflash-wizard %s\n", STBFLASH_VERSION);
    return 0;
  }

  if (parser.isSet(portOption)) SetPreferredPort(QFile::encodeName(parser.value(portOption)).toStdString());

  auto* sheet = new CMyPropertySheet(QStringLiteral("Upgrade"));
  if (parser.isSet(projectOption)) {
    sheet->Run().Settings().m_strProjectDir =
        QFile::encodeName(QDir(parser.value(projectOption)).absolutePath()).toStdString();
  }
  sheet->exec();
  // Ending the sheet asked every running thread to stop and waited for it.
  // A thread still inside a step that cannot be interrupted must not see the
  // program's objects destroyed under it: end at once, which also closes the
  // port.
  if (sheet->Run().ThreadsRunning()) std::_Exit(0);
  delete sheet;
  return 0;
}
