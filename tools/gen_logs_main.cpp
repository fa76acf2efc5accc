// zarnivel_gen_logs: writes a synthetic session-log folder (see tools/README.md).

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "log_generator.h"

namespace {

// Prints the command syntax to stderr and returns exit status 2, the status main() gives for every
// argument error.
int usage() {
  std::fprintf(stderr,
               "usage: zarnivel_gen_logs <out-root> <total-bytes, e.g. 1G, 50M> [--seed N]\n"
               "       [--files N] [--now UNIX_SECONDS] [--days N] [--max-records N] [--lean]\n"
               "       [--tool-share PERCENT]\n");
  return 2;
}

// Accepts only a whole base-10 integer that fills the text. errno catches out-of-range values, end
// == text catches an empty or non-numeric start, and *end catches a trailing suffix such as "10k".
// On failure value is left untouched.
bool parseNumber(const char* text, int64_t& value) {
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') return false;
  value = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using zarnivel::loggen::Options;
  if (argc < 3) return usage();
  Options options;
  std::string root = argv[1];
  auto size = zarnivel::loggen::parseSize(argv[2]);
  if (!size) return usage();
  options.totalBytes = *size;
  // After the root and the size, --lean stands alone and every other flag takes the next argument.
  // Negative values are allowed only for --now, and --tool-share outside 1..95 falls through to
  // the usage error.
  for (int i = 3; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--lean") {
      options.profile = zarnivel::loggen::Profile::Lean;
      continue;
    }
    if (i + 1 >= argc) return usage();
    int64_t value = 0;
    if (!parseNumber(argv[++i], value) || (value < 0 && arg != "--now")) return usage();
    if (arg == "--seed")
      options.seed = static_cast<uint64_t>(value);
    else if (arg == "--files")
      options.files = static_cast<uint64_t>(value);
    else if (arg == "--now")
      options.now = value;
    else if (arg == "--days")
      options.days = static_cast<int>(value);
    else if (arg == "--max-records")
      options.maxRecords = static_cast<uint64_t>(value);
    else if (arg == "--tool-share" && value >= 1 && value <= 95)
      options.toolShare = static_cast<int>(value);
    else
      return usage();
  }

  // Wall time is measured with steady_clock around generation only and printed after the
  // statistics.
  auto start = std::chrono::steady_clock::now();
  std::string error;
  auto stats = zarnivel::loggen::generate(root, options, error);
  if (!stats) {
    std::fprintf(stderr, "zarnivel_gen_logs: %s\n", error.c_str());
    return 1;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fputs(zarnivel::loggen::formatStats(*stats).c_str(), stdout);
  std::printf("seconds %.3f\n", seconds);
  return 0;
}
