// The Configure page's choices remembered from one start of the wizard to
// the next (QSettings under the application's organisation and name).
#pragma once

#include <QString>

namespace stbflash {

struct RememberedChoices {
  QString port;      // device path; empty: none remembered
  int baudRate = 0;  // bit/s; 0: none remembered
  int parityIndex = -1;
  int operation = -1;
  QString file;
  QString projectDir;  // empty: the program's own folder
};

RememberedChoices LoadRememberedChoices();
void SaveRememberedChoices(const RememberedChoices& choices);

}  // namespace stbflash
