#include <cstdio>

#include "cli/command_line.h"
#include "core/statusline/status_line.h"

// Claude Code's status line command on its own: the same as
// `zarnivel --statusline`, in one program start where `zarnivel` needs two
// (it hands the command over to zarnivel-core). `zarnivel --statusline install` points the
// status line here when this program is installed beside it. The arguments
// are parsed as `zarnivel` parses them; anything but --statusline prints the
// usage.
int main(int argc, char** argv) {
  const zarnivel::cli::CommandLine line = zarnivel::cli::parseCommandLine(argc, argv);
  if (line.command != zarnivel::cli::Command::Statusline) {
    std::fputs("usage: zarnivel-statusline --statusline [install|uninstall]\n", stderr);
    return 2;
  }
  return zarnivel::runStatusLine(line.word);
}
