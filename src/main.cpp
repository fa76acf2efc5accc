#include <cstdio>
#include <string_view>

#include "core/report/report.h"

// "--report" anywhere in the argument list, the program path included, selects
// the text report; nothing else is looked at.
int main(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (argv[i] && std::string_view(argv[i]) == "--report") {
      zarnivel::Report::run();
      return 0;
    }
  }
  std::puts(
      "zarnivel: the tray application is not built yet; run with --report for a text summary.");
  return 0;
}
