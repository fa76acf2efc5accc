#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--report") == 0) {
      std::puts("zarnivel: only the log scanner is built so far; the report is not built yet.");
      return 0;
    }
  }
  std::puts(
      "zarnivel: the tray application is not built yet; run with --report for a text summary.");
  return 0;
}
