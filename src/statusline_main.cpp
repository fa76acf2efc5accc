#include <cstdio>
#include <string_view>

#include "core/statusline/status_line.h"

// Claude Code's status line command on its own: the same as
// `zarnivel --statusline`, in one program start where `zarnivel` needs two
// (it hands the command over to zarnivel-core). `zarnivel --statusline install` points the
// status line here when this program is installed beside it.
int main(int argc, char** argv) {
  if (argc < 2 || !argv[1] || std::string_view(argv[1]) != "--statusline") {
    std::fputs("usage: zarnivel-statusline --statusline [install|uninstall]\n", stderr);
    return 2;
  }
  return zarnivel::runStatusLine(argc, argv);
}
