/*
 * Reads and writes the Configure page's choices through QSettings, one key per field under
 * "configure/". Loading always succeeds: missing strings come back empty, and a missing or
 * non-integer number falls back to its "none remembered" value.
 */
#include "ui/wizard_settings.h"

#include <QSettings>

namespace stbflash {

namespace {

const QString kPortKey = QStringLiteral("configure/port");
const QString kRateKey = QStringLiteral("configure/baudRate");
const QString kParityKey = QStringLiteral("configure/parity");
const QString kOperationKey = QStringLiteral("configure/operation");
const QString kFileKey = QStringLiteral("configure/file");
const QString kProjectKey = QStringLiteral("configure/projectDir");

// A value of the wrong type (a settings file edited by hand) counts as not
// remembered.
int IntOr(const QSettings& settings, const QString& key, int fallback) {
  bool ok = false;
  const int value = settings.value(key).toInt(&ok);
  return ok ? value : fallback;
}

}  // namespace

RememberedChoices LoadRememberedChoices() {
  QSettings settings;
  RememberedChoices choices;
  choices.port = settings.value(kPortKey).toString();
  // The fallbacks match the defaults of RememberedChoices: 0 for the rate, -1 for the parity and
  // the operation.
  choices.baudRate = IntOr(settings, kRateKey, 0);
  choices.parityIndex = IntOr(settings, kParityKey, -1);
  choices.operation = IntOr(settings, kOperationKey, -1);
  choices.file = settings.value(kFileKey).toString();
  choices.projectDir = settings.value(kProjectKey).toString();
  return choices;
}

// All six keys are written every time, so an emptied field replaces the value remembered before.
void SaveRememberedChoices(const RememberedChoices& choices) {
  QSettings settings;
  settings.setValue(kPortKey, choices.port);
  settings.setValue(kRateKey, choices.baudRate);
  settings.setValue(kParityKey, choices.parityIndex);
  settings.setValue(kOperationKey, choices.operation);
  settings.setValue(kFileKey, choices.file);
  settings.setValue(kProjectKey, choices.projectDir);
}

}  // namespace stbflash
