#include "ui/no_settings.h"

#include <QSettings>

namespace stbflash {

void UseNoUserSettings() {
  // A file below a device is neither created nor found, whoever runs the
  // program; QSettings then reads nothing and drops what it is given.
  const QString nowhere = QStringLiteral("/dev/null");
  for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
    QSettings::setPath(format, QSettings::UserScope, nowhere);
  }
}

}  // namespace stbflash
