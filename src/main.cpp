#include <string_view>

#include "core/report/report.h"
#include "ui/tray/tray_application.h"

// "--report" anywhere in the argument list, the program path included, selects
// the text report, which runs before any Qt object exists; anything else starts
// the tray application.
int main(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (argv[i] && std::string_view(argv[i]) == "--report") {
      zarnivel::Report::run();
      return 0;
    }
  }
  return zarnivel::ui::runTrayApplication(argc, argv);
}
