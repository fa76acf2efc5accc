#include <string_view>

#include "core/cli/status_line.h"
#include "core/report/report.h"
#include "ui/tray/tray_application.h"

// "--report" anywhere in the argument list, the program path included, selects
// the text report, which runs before any Qt object exists; anything else starts
// the tray application.
int main(int argc, char** argv) {
  // Claude Code's status line command: no Qt, no display, never a failure.
  if (argc > 1 && argv[1] && std::string_view(argv[1]) == "--statusline")
    return zarnivel::runStatusLine(argc, argv);
  for (int i = 0; i < argc; ++i) {
    if (argv[i] && std::string_view(argv[i]) == "--report") {
      zarnivel::Report::run();
      return 0;
    }
  }
  return zarnivel::ui::runTrayApplication(argc, argv);
}
