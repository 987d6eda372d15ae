// The wizard keeps nothing from one start to the next: every start shows
// the defaults.
#pragma once

namespace stbflash {

// Qt's own file dialog keeps the folder it was left in, its history and its
// view in the user's settings (QtProject.conf under $XDG_CONFIG_HOME) and
// opens there at the next start. This points the user's settings files of
// the whole process at a folder that cannot exist (/dev/null), so that none
// is read or written. Called once, before anything makes a QSettings.
void UseNoUserSettings();

}  // namespace stbflash
