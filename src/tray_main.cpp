#include "cli/qt_platform.h"
#include "ui/tray/tray_application.h"

// The tray application. Users start it as `zarnivel` without arguments, which
// executes this program in its own place; it takes no options of its own.
int main(int argc, char** argv) {
  zarnivel::cli::applyQtPlatformChoice();
  return zarnivel::ui::runTrayApplication(argc, argv);
}
