#include <string_view>

#include "core/bar/bar_command.h"
#include "core/report/report.h"
#include "ui/tray/tray_application.h"

// "--report" anywhere in the argument list, the program path included, selects
// the text report, which runs before any Qt object exists; anything else starts
// the tray application.
int main(int argc, char** argv) {
  // "--bar[=FORMAT]" and "--follow" (which implies "--bar") print the figure for
  // status bars, without Qt.
  std::string_view barFormat;
  bool bar = false;
  bool follow = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i] ? argv[i] : "";
    if (arg == "--bar" || arg.starts_with("--bar=")) {
      bar = true;
      barFormat = arg.size() > 5 ? arg.substr(6) : std::string_view();
    } else if (arg == "--follow") {
      follow = true;
    }
  }
  if (bar || follow) return zarnivel::BarCommand::run(barFormat, follow);
  for (int i = 0; i < argc; ++i) {
    if (argv[i] && std::string_view(argv[i]) == "--report") {
      zarnivel::Report::run();
      return 0;
    }
  }
  return zarnivel::ui::runTrayApplication(argc, argv);
}
