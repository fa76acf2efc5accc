// zarnivel_bar_without_qt: `zarnivel --bar[=FORMAT] [--follow]` in a program
// that links only the core, to measure how much of a one-shot run's cost is the
// loading of the tray program's libraries (Qt and what it pulls in). Time it
// with bench/bar_timing.py beside the real program.

#include <string_view>

#include "core/bar/bar_command.h"

int main(int argc, char** argv) {
  std::string_view format;
  bool follow = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--bar=")) format = arg.substr(6);
    if (arg == "--follow") follow = true;
  }
  return zarnivel::BarCommand::run(format, follow);
}
