// GoogleTest main for the wizard tests: one QApplication for the process.
#include <gtest/gtest.h>

#include <QApplication>

#include "ui/no_settings.h"

using namespace stbflash;

#if defined(__SANITIZE_THREAD__)
// Qt is not built with the sanitizer: its own threads (the file dialog's
// file system watcher and icon loader, the offscreen platform) synchronise
// through futexes ThreadSanitizer cannot see, so the memory they pass along
// through the intercepted allocator and memmove looks unsynchronised. Only
// the interceptor calls made from inside Qt are ignored; every access
// compiled from our sources is still checked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "called_from_lib:libQt6Widgets.so.6\n";
}
#endif

int main(int argc, char** argv) {
  // Without a display the tests use the offscreen platform (CTest sets it
  // too); listing the tests needs no application at all.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  // As the program does: the wizards under test keep nothing, and no test
  // touches the user's settings.
  UseNoUserSettings();
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
