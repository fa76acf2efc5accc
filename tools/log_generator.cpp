/*
 * Writes a folder of synthetic JSON-lines session logs of about a requested total size; a seed and
 * options always give the same bytes. Generator::run first plans every file: its byte target, its
 * project, and whether it is a subagent file belonging to an earlier session file. It then writes
 * the files in order, repeating turns until each file reaches its target or the billed-message cap
 * is hit. Each line is built in the buffer out_ through head(), uuidAndTime() and finish(), and
 * then flushed to an unbuffered file. Along the way stats_ and otherBytes_ count lines, billed and
 * duplicate messages and the byte mix, and that mix steers the size of later tool results.
 */
#include "log_generator.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace zarnivel::loggen {
namespace {

// ---------------------------------------------------------------------------
// Randomness: xoshiro256** seeded through splitmix64. Only integer arithmetic
// and exact double operations are used, so a seed gives the same bytes with
// any compiler and standard library.

uint64_t splitmix64(uint64_t& x) {
  // x is taken by reference, so successive calls on the same variable step it by a fixed increment
  // and return successive mixed outputs; the Rng constructor relies on this to fill its four
  // words.
  uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Deterministic generator shared by all drawing in a run; every helper below derives from next(),
// so the order of calls fixes the output.
class Rng {
 public:
  explicit Rng(uint64_t seed) {
    // Each state word takes the next splitmix64 output of the seed, so nearby seeds still give
    // unrelated states.
    for (auto& word : s_)
      word = splitmix64(seed);
  }

  uint64_t next() {
    // The result is taken from s_[1] before the state changes, and the xor steps must run in this
    // order because each one reads words changed by the ones before it.
    const uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }

  // Uniform in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // Uniform in [0, n); 0 when n is 0.
  uint64_t below(uint64_t n) {
    // Scales a unit() draw instead of taking a modulo; the clamp covers the case where rounding of
    // the double product reaches n.
    if (n == 0) return 0;
    uint64_t v = static_cast<uint64_t>(unit() * static_cast<double>(n));
    return v < n ? v : n - 1;
  }
  // Uniform in [lo, hi].
  int64_t range(int64_t lo, int64_t hi) {
    // hi - lo + 1 counts the inclusive span, so range(20, 60) draws below(41) and adds 20; callers
    // pass lo <= hi.
    return lo + static_cast<int64_t>(below(static_cast<uint64_t>(hi - lo) + 1));
  }
  // True with probability p: never for p <= 0, always for p >= 1, since unit() stays below 1.
  bool chance(double p) { return unit() < p; }
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    // Needs a non-empty vector, because below(0) returns 0 and would index items[0].
    return items[below(items.size())];
  }

 private:
  // k must lie in 1..63; the only callers pass 7 and 45.
  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::array<uint64_t, 4> s_{};
};

// ---------------------------------------------------------------------------
// Text helpers.

void appendEscaped(std::string& out, std::string_view text) {
  static const char* hex = "0123456789abcdef";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
}

std::string escaped(std::string_view text) {
  std::string out;
  appendEscaped(out, text);
  return out;
}

void appendInt(std::string& out, int64_t v) {
  char buf[24];
  // snprintf returns the number of characters written; 24 bytes hold any 64-bit value with sign
  // and terminator, so n is the full length.
  int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
  out.append(buf, static_cast<size_t>(n));
}

void appendPadded(std::string& out, int64_t v, int width) {
  char buf[24];
  // %*lld right-aligns v in width columns with spaces, so 42 at width 6 becomes four spaces
  // followed by 42, as in the gutter of numbered listings.
  int n = std::snprintf(buf, sizeof buf, "%*lld", width, static_cast<long long>(v));
  out.append(buf, static_cast<size_t>(n));
}

void appendBase62(std::string& out, Rng& rng, int count) {
  static const char* digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // Each character is one independent draw of 62; this fills the random tails of message, request
  // and tool ids.
  for (int i = 0; i < count; ++i)
    out += digits[rng.below(62)];
}

void appendHex(std::string& out, Rng& rng, int count) {
  static const char* digits = "0123456789abcdef";
  for (int i = 0; i < count; ++i)
    out += digits[rng.below(16)];
}

std::string newUuid(Rng& rng) {
  static const char* digits = "0123456789abcdef";
  // Two 64-bit draws give 32 hex digits: digits 0 to 15 take the nibbles of a from low to high,
  // digits 16 to 31 those of b, and dashes before digits 8, 12, 16 and 20 give the 8-4-4-4-12
  // grouping.
  uint64_t a = rng.next();
  uint64_t b = rng.next();
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
    uint64_t word = i < 16 ? a : b;
    unsigned nibble = static_cast<unsigned>((word >> ((i % 16) * 4)) & 15);
    if (i == 12) nibble = 4;                 // version 4
    if (i == 16) nibble = 8 | (nibble & 3);  // RFC 4122 variant
    out += digits[nibble];
  }
  return out;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  // Works in whole 400-year eras of 146097 days; subtracting 146096 first floors the division for
  // negative counts, where plain division would round towards zero.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // Months are counted from March here (mp 0 is March, 9 is December, 10 and 11 are January and
  // February), so those two months belong to the next calendar year and y is raised for them.
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

// "2026-12-14T08:15:02.123Z"
void appendTimestamp(std::string& out, int64_t ms) {
  // Floor division keeps milli in 0..999 even for negative input: -1 ms gives secs -1 and milli
  // 999. Days are floored the same way, so rem stays in 0..86399 and the hour, minute and second
  // fields never go negative.
  int64_t secs = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  int64_t milli = ms - secs * 1000;
  int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
  int64_t rem = secs - days * 86400;
  int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  char buf[40];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ",
                        static_cast<long long>(y), m, d, static_cast<long long>(rem / 3600),
                        static_cast<long long>(rem / 60 % 60), static_cast<long long>(rem % 60),
                        static_cast<long long>(milli));
  out.append(buf, static_cast<size_t>(n));
}

// ---------------------------------------------------------------------------
// Text pools, escaped once for use inside JSON strings.

struct Pools {
  std::vector<std::string> code;      // source lines
  std::vector<std::string> prose;     // sentences
  std::vector<std::string> files;     // relative paths
  std::vector<std::string> commands;  // shell commands
  std::vector<std::string> build;     // build and test output lines
  std::vector<std::string> openers;   // prompt openings
  std::vector<std::string> names;     // file names for listings
};

// Every pool is built once, on the first call, in a function-local static; the language runs that
// initialisation exactly once, and later calls return the same object.
const Pools& pools() {
  static const Pools p = [] {
    Pools p;
    const char* code[] = {
        "#include <vector>",
        "#include \"core/scan/scanner.h\"",
        "namespace app {",
        "}  // namespace app",
        "int main(int argc, char** argv) {",
        "  for (size_t i = 0; i < lines.size(); ++i) {",
        "    if (line.find(\"\\\"usage\\\"\") != std::string::npos) continue;",
        "    total += record.cost * (1.0 + markup / 100.0);",
        "  return std::nullopt;",
        "\treturn fmt.Errorf(\"open %s: %w\", path, err)",
        "func (s *Server) Handle(w http.ResponseWriter, r *http.Request) {",
        "  const [items, setItems] = useState<Item[]>([]);",
        "export function formatMoney(amount: number): string {",
        "  return amount < 10 ? `$${amount.toFixed(2)}` : `$${Math.round(amount)}`;",
        "def parse_line(line: str) -> dict | None:",
        "    \"\"\"Parse one JSON line; returns None when it is not an object.\"\"\"",
        "    return json.loads(line) if line.startswith(\"{\") else None",
        "class TodoList extends React.Component<Props, State> {",
        "  <div className=\"flex items-center gap-2 p-4\">",
        "SELECT project, SUM(cost) FROM usage WHERE day >= ? GROUP BY project;",
        "  let path = PathBuf::from(r\"C:\\Users\\dev\\logs\");",
        "    raise ValueError(f\"bad timestamp: {ts!r}\")",
        "  // Sorted by date; equal dates keep their order.",
        "  std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) {",
        "    return a.date < b.date;",
        "  });",
        "",
        "  const regex = /^(\\d{4})-(\\d{2})-(\\d{2})T/;",
        "  println!(\"{:>8} {:>10.2} {}\", count, cost, name);",
        "  expect(screen.getByText('Añadir tarea')).toBeInTheDocument();",
        "    msg = \"Größe überschritten – bitte erneut versuchen\"",
        "  # TODO: handle the “smart quotes” case",
        "  if err != nil {",
        "    log.Printf(\"retry %d/%d\\n\", attempt, max)",
        "  }",
        "  \"scripts\": { \"build\": \"tsc -p .\", \"test\": \"vitest run\" },",
        "CREATE INDEX idx_usage_date ON usage(date);",
        "  mov rax, qword ptr [rbp - 8]",
        "    self.assertEqual(result[\"total\"], 42)",
        "  label: '日本語のラベル',",
    };
    // Entries are stored escaped, so later code pastes them straight between JSON quotes without
    // escaping again.
    for (const char* c : code)
      p.code.push_back(escaped(c));
    const char* prose[] = {
        "I'll look at the current structure first.",
        "Let me check how the configuration is loaded before changing anything.",
        "The test fails because the fixture uses a relative path.",
        "Now I understand the problem: the cache key ignores the request id.",
        "Here is a summary of the changes:",
        "This keeps the public API unchanged while fixing the race.",
        "The build passes and all 214 tests are green ✓",
        "I found three places where the timeout is hard-coded → moving them to the config.",
        "Next, I'll update the README so the new flag is documented.",
        "The function is called from both the CLI and the server — both paths need the fix.",
        "Let me run the linter to make sure nothing else broke.",
        "Der Fehler tritt nur auf, wenn die Datei leer ist.",
        "La fonction renvoie une chaîne vide au lieu de « null ».",
        "Looks good! 🚀 The deployment script now waits for the health check.",
        "I'll refactor the parser into smaller functions with clear contracts.",
        "The migration adds an index; it takes about 2 s on the staging data.",
        "There are two options: keep the cache or drop it entirely.",
        "The stack trace points at `handler.go:88`, where the map is written concurrently.",
        "配置文件的路径需要是绝对路径。",
        "Let me verify the change with a quick benchmark.",
        "The old code compared strings with == instead of the locale-aware comparison.",
        "I've added a regression test for the empty-input case.",
        "Note: the \"strict\" option is only read once at start-up.",
        "Everything is committed; the branch is ready for review.",
        "Using a \\d+ pattern here would also match the year, so I anchored it.",
    };
    for (const char* s : prose)
      p.prose.push_back(escaped(s));
    const char* files[] = {
        "src/main.cpp",
        "src/core/parser.cpp",
        "src/core/parser.h",
        "README.md",
        "package.json",
        "tests/test_app.py",
        "lib/utils/format.ts",
        "docs/architecture.md",
        "Cargo.toml",
        "CMakeLists.txt",
        "app/models/user.rb",
        "internal/server/handler.go",
        "scripts/deploy.sh",
        "src/components/TodoList.tsx",
        "Makefile",
        ".github/workflows/ci.yml",
        "src/lib.rs",
        "config/settings.yaml",
        "src/api/routes.ts",
        "migrations/0042_add_index.sql",
    };
    for (const char* f : files)
      p.files.push_back(escaped(f));
    const char* commands[] = {
        "ls -la",
        "git status",
        "git diff --stat HEAD~1",
        "npm test -- --watch=false",
        "cargo build --release 2>&1 | tail -20",
        "pytest -q tests/",
        "find . -name \"*.ts\" -not -path \"./node_modules/*\" | head -50",
        "grep -rn \"TODO\" src/ | wc -l",
        "make -j4 && ./build/app --version",
        "go test ./... -run TestHandler -v",
    };
    for (const char* c : commands)
      p.commands.push_back(escaped(c));
    const char* build[] = {
        "\x1b[1m\x1b[32m   Compiling\x1b[0m app v0.3.1 (/home/dev/src/app)",
        "[ 42%] Building CXX object src/CMakeFiles/core.dir/parser.cpp.o",
        "PASS  src/components/TodoList.test.tsx (1.204 s)",
        "FAIL  tests/test_app.py::test_parse_empty - AssertionError: assert None == {}",
        "warning: unused variable 'count' [-Wunused-variable]",
        "ok  \tgithub.com/example/app/internal/server\t0.412s",
        "error[E0308]: mismatched types: expected `&str`, found `String`",
        "Tests:       1 failed, 57 passed, 58 total",
        "\x1b[2m  ✓ formats money below ten with two decimals\x1b[22m",
        "npm WARN deprecated inflight@1.0.6: This module is not supported",
        "==> Running migrations… done in 2.3s",
        "Traceback (most recent call last):",
        "  File \"/home/dev/src/app/cli.py\", line 88, in main",
    };
    for (const char* b : build)
      p.build.push_back(escaped(b));
    const char* openers[] = {
        "Can you fix the failing test in",
        "Please refactor",
        "Why does the build break after I changed",
        "Add a --dry-run flag to",
        "Write unit tests for",
        "Explain how the caching works in",
        "The page is slow when the list is long, look at",
        "Update the docs for",
        "Review my changes to",
        "Rename the config option in",
        "Find out why the CI job times out on",
        "Könntest du die Fehlermeldung in",
    };
    for (const char* o : openers)
      p.openers.push_back(escaped(o));
    const char* names[] = {
        ".",
        "..",
        ".git",
        ".github",
        "CHANGELOG.md",
        "README.md",
        "src",
        "tests",
        "docs",
        "node_modules",
        "package.json",
        "tsconfig.json",
        "Cargo.lock",
        "target",
        "build",
        "scripts",
        "LICENSE",
        ".env.example",
        "Dockerfile",
        "pyproject.toml",
    };
    // The names include "." and "..", so generated directory listings look like ls -la output.
    for (const char* n : names)
      p.names.push_back(escaped(n));
    return p;
  }();
  return p;
}

// ---------------------------------------------------------------------------
// Session layouts by the logging program's version.

struct Version {
  const char* name;
  int format;  // 0: no cache_creation object; 1: cache_creation; 2: model first; 3: newest fields
};

// Several versions share format 2. writeFile picks an index by weight, and a subagent file whose
// parent has a format below 2 falls back to index 4.
const Version kVersions[] = {{"1.0.29", 0}, {"1.0.98", 1}, {"2.0.55", 2},
                             {"2.0.76", 2}, {"2.1.17", 2}, {"2.1.218", 3}};

// writeFile picks one model per session by weight, and a subagent file takes index 2 with
// probability 0.6.
const char* const kModels[] = {
    "claude-opus-4-5-20251101", "claude-sonnet-4-5-20250929", "claude-haiku-4-5-20251001",
    "claude-opus-4-1-20250805", "claude-sonnet-5-5",
};

// The order must match the names array in message(), which is indexed by the enum's integer value.
enum class Tool { Read, Bash, Grep, Edit, Glob, TodoWrite };

// The running state of one file's conversation. head() and finish() copy id, cwd, branch, version
// and agentId into every chained line, lastUuid becomes the next line's parentUuid, and ms is the
// clock that stamps each line.
struct Session {
  std::string id;
  // Stored already escaped, because it is written straight into JSON strings.
  std::string cwd;
  std::string branch;
  std::string agentId;  // set in a subagent file
  // Points into kVersions and must be set before any line is written, since head() and finish()
  // dereference it.
  const Version* version = nullptr;
  const char* model = nullptr;
  bool fast = false;
  bool thinking = false;
  bool sidechain = false;  // every line of a subagent file
  std::string lastUuid;
  int64_t ms = 0;          // the clock of the session
  double stepScale = 1.0;  // shrinks pauses so a long file fits the time range
};

// A tool call made on an assistant line, kept until its result line is written. assistantUuid is
// that line's uuid, which the result repeats as sourceToolAssistantUUID in format 3 and in
// subagent files.
struct PendingTool {
  Tool tool;
  std::string id;
  std::string path;  // escaped
  std::string assistantUuid;
};

// target is the byte budget, which run() lowers by any earlier overshoot. A subagent plan reuses
// its parent's sessionId, and path is the full output file name.
struct FilePlan {
  uint64_t target = 0;
  size_t project = 0;
  int parent = -1;  // index of the session file a subagent file belongs to
  std::string sessionId;
  std::string path;
};

// folder is cwd with each character that is not a letter or digit replaced by '-'. recentLines
// keeps at most three recent main-chain assistant lines, with recentBilled kept in step, for
// resumed sessions to copy.
struct Project {
  std::string cwd;
  std::string folder;
  std::vector<std::string> recentLines;  // the last usage lines written, for resumed sessions
  std::vector<bool> recentBilled;
};

class Generator {
 public:
  // The same options and seed reproduce the run exactly. p_ binds to the shared static pools
  // instead of holding its own.
  explicit Generator(const Options& options) : opt_(options), rng_(options.seed), p_(pools()) {}

  std::optional<Stats> run(const std::string& root, std::string& error);

 private:
  // A maxRecords of 0 means no cap. Otherwise generation stops once that many billed messages have
  // been written; a message counts only on its first line, and the check falls between messages
  // and files, not inside them.
  bool capReached() const {
    return opt_.maxRecords != 0 && stats_.billedMessages >= opt_.maxRecords;
  }
  bool lean() const { return opt_.profile == Profile::Lean; }
  // --now is given in seconds, while every timestamp is in milliseconds.
  int64_t nowMs() const { return opt_.now * 1000; }

  void planFiles(const std::string& root);
  bool writeFile(FilePlan& plan, std::string& error);
  void flush();

  // Pieces of lines.
  void head(const Session& s, bool sidechain, bool root);
  void finish(const Session& s);
  void uuidAndTime(const std::string& uuid, int64_t ms);
  void endLine(const Session& s, const std::string& uuid);
  void advance(Session& s, int64_t loMs, int64_t hiMs);

  // Whole lines.
  void userText(Session& s, std::string_view escapedText, const char* extra = nullptr,
                bool sidechain = false, bool root = false);
  void userTextArray(Session& s, bool isMeta);
  void promptEvent(Session& s, bool& wantsAnswer);
  void slashCommand(Session& s, bool& wantsAnswer);
  void compaction(Session& s);
  void summaryLines(int count);
  void snapshot(Session& s);
  void miscLine(Session& s);
  void turn(Session& s, uint64_t target);
  void message(Session& s, bool last, bool sidechain, std::vector<PendingTool>& tools);
  void syntheticMessage(Session& s);
  void usage(const Session& s, int64_t in, int64_t write, int64_t read, int64_t out,
             int64_t searches);
  void toolResult(Session& s, const PendingTool& tool, bool sidechain);

  // Text.
  void appendProse(std::string& out, size_t bytes);
  void appendCode(std::string& out, size_t bytes);
  void appendPrompt(std::string& out, const Session& s);
  void appendToolBody(std::string& out, const PendingTool& tool, const Session& s, size_t bytes);
  size_t toolResultSize();

  Options opt_;
  Rng rng_;
  const Pools& p_;
  Stats stats_;
  std::vector<Project> projects_;
  std::vector<FilePlan> plans_;
  std::vector<Session> sessions_;  // by plan index, for subagent files

  std::string out_;  // the current file's unwritten bytes
  std::FILE* file_ = nullptr;
  // Bytes of the current file already flushed; writeFile resets it for each file, and together
  // with out_.size() it gives the file's size so far.
  uint64_t fileBytes_ = 0;
  // Offset in out_ where the line being built begins, set by head() so callers can measure the
  // line.
  size_t lineStart_ = 0;
  // Shared buffer for prompt text and tool bodies; each user clears it first.
  std::string scratch_;
  uint64_t otherBytes_ = 0;  // bytes of lines other than tool results, for the mix
  // Length of the time range in milliseconds, set by planFiles() from --days.
  int64_t windowMs_ = 0;
  // Index of the file being written; message() uses it to find the project for recentLines, and
  // writeFile uses it to store the finished session.
  size_t currentPlan_ = 0;
};

// ---------------------------------------------------------------------------
// Planning.

void Generator::planFiles(const std::string& root) {
  // The total is floored at 1 KiB, and unless --files is given there is one file per 200 KiB, so
  // 50M gives 256 files; the time range covers --days days, at least one.
  const uint64_t total = std::max<uint64_t>(opt_.totalBytes, 1024);
  uint64_t count = opt_.files ? opt_.files : std::max<uint64_t>(1, total / (200 * 1024));
  windowMs_ = static_cast<int64_t>(std::max(opt_.days, 1)) * 86'400'000;

  // A few files of tens of MB when the folder is large enough.
  std::vector<uint64_t> sizes;
  const uint64_t MB = 1024 * 1024;
  // A folder of 400 MiB or more gets one large file per 250 MiB, up to six; from 40 MiB it gets
  // one, and never more than half the file count. For 1G that is min(6, 4) = 4 files, each capped
  // at 1G*3/10/4 (about 77 MiB), so a 20–60 MiB draw stands.
  uint64_t large = total >= 400 * MB  ? std::min<uint64_t>(6, total / (250 * MB))
                   : total >= 40 * MB ? 1
                                      : 0;
  large = std::min<uint64_t>(large, count > 1 ? count / 2 : 0);
  uint64_t largeSum = 0;
  for (uint64_t i = 0; i < large; ++i) {
    uint64_t size = static_cast<uint64_t>(rng_.range(20, 60)) * MB;
    // The cap keeps all large files together within 30% of the total, so rest below stays
    // positive.
    size = std::min(size, total * 3 / 10 / large);
    sizes.push_back(size);
    largeSum += size;
  }
  // The others from a heavy-tailed spread of relative weights.
  const uint64_t rest = total - largeSum;
  const uint64_t small = count - large;
  std::vector<uint64_t> weights;
  uint64_t weightSum = 0;
  for (uint64_t i = 0; i < small; ++i) {
    double u = rng_.unit();
    // Weights fall in four bands with odds 0.4, 0.3, 0.2 and 0.1, which gives many small files and
    // a few up to 600 times the smallest weight.
    uint64_t w = u < 0.4   ? static_cast<uint64_t>(rng_.range(1, 10))
                 : u < 0.7 ? static_cast<uint64_t>(rng_.range(10, 40))
                 : u < 0.9 ? static_cast<uint64_t>(rng_.range(40, 150))
                           : static_cast<uint64_t>(rng_.range(150, 600));
    weights.push_back(w);
    weightSum += w;
  }
  for (uint64_t w : weights) {
    // Each small file takes its share of rest in proportion to its weight, floored at 1 KiB, so
    // the planned sum can differ slightly from total; run() absorbs the difference as files are
    // written.
    uint64_t size = static_cast<uint64_t>(static_cast<double>(rest) * static_cast<double>(w) /
                                          static_cast<double>(weightSum));
    sizes.push_back(std::max<uint64_t>(size, 1024));
  }
  // Fisher–Yates shuffle, so the large files do not all come first in writing order.
  for (size_t i = sizes.size(); i > 1; --i)
    std::swap(sizes[i - 1], sizes[rng_.below(i)]);

  // Projects, the busiest first.
  static const char* clients[] = {
      "acme",   "globex",  "initech",   "umbrella", "hooli",     "stark",  "wayne",    "wonka",
      "tyrell", "soylent", "cyberdyne", "vandelay", "piedpiper", "oscorp", "aperture", "nakatomi"};
  static const char* kinds[] = {"web", "api",       "billing", "mobile", "infra",
                                "etl", "dashboard", "sdk",     "search", "docs"};
  static const char* bases[] = {"/Users/dev/code/", "/home/dev/src/", "/Users/dev/work/clients/",
                                "/Users/dev/Projects/"};
  // One project per 25 files, kept between 1 and 120. Project k has weight 1/(k+1), so project 0
  // is drawn twice as often as project 1, and cumulative holds the running sums for the draw
  // below.
  size_t projectCount = std::clamp<size_t>(count / 25, 1, 120);
  std::vector<double> cumulative;
  double sum = 0;
  for (size_t k = 0; k < projectCount; ++k) {
    Project pr;
    pr.cwd = std::string(bases[k % 4]) + clients[k % 16] + "-" + kinds[(k / 16 + k * 7) % 10];
    if (k >= 160) pr.cwd += "-" + std::to_string(k);
    // Projects 3, 8, 13 and so on work in a backend subfolder.
    if (k % 5 == 3) pr.cwd += "/backend";
    for (char c : pr.cwd)
      pr.folder += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    projects_.push_back(std::move(pr));
    sum += 1.0 / static_cast<double>(k + 1);
    cumulative.push_back(sum);
  }

  std::vector<std::vector<int>> sessionsOf(projectCount);
  for (uint64_t size : sizes) {
    FilePlan plan;
    plan.target = size;
    double u = rng_.unit() * sum;
    // Draws a point in [0, sum) and takes the first running sum above it; the min below guards
    // against rounding placing the point past the last sum.
    plan.project = static_cast<size_t>(std::upper_bound(cumulative.begin(), cumulative.end(), u) -
                                       cumulative.begin());
    plan.project = std::min(plan.project, projectCount - 1);
    auto& own = sessionsOf[plan.project];
    const Project& pr = projects_[plan.project];
    // Outside lean mode, 15% of files under 8 MiB become subagent files of an earlier session file
    // in the same project. They share its sessionId and sit in a subagents folder named after it,
    // under agent-a plus seven hex digits. Because a parent is always planned earlier, writeFile
    // finds its Session already stored.
    if (!lean() && !own.empty() && size < 8 * MB && rng_.chance(0.15)) {
      plan.parent = own[rng_.below(own.size())];
      plan.sessionId = plans_[static_cast<size_t>(plan.parent)].sessionId;
      std::string agent;
      appendHex(agent, rng_, 7);
      plan.path =
          root + "/" + pr.folder + "/" + plan.sessionId + "/subagents/agent-a" + agent + ".jsonl";
    } else {
      plan.sessionId = newUuid(rng_);
      plan.path = root + "/" + pr.folder + "/" + plan.sessionId + ".jsonl";
      // Only session files are recorded as possible parents, so a subagent file never gets a
      // child.
      own.push_back(static_cast<int>(plans_.size()));
    }
    plans_.push_back(std::move(plan));
  }
  stats_.projects = projectCount;
}

// ---------------------------------------------------------------------------
// Output.

void Generator::flush() {
  // Writes the pending bytes and counts them in fileBytes_; when no file is open the bytes are
  // counted but not written.
  if (file_ && !out_.empty()) std::fwrite(out_.data(), 1, out_.size(), file_);
  fileBytes_ += out_.size();
  out_.clear();
}

void Generator::advance(Session& s, int64_t loMs, int64_t hiMs) {
  // The pause is scaled by stepScale and the clock stops one second before --now, so no timestamp
  // lands after it; a range of 1000..12000 with stepScale 0.5 moves the clock 500 to 6000 ms.
  int64_t step = rng_.range(loMs, hiMs);
  s.ms += static_cast<int64_t>(static_cast<double>(step) * s.stepScale);
  s.ms = std::min(s.ms, nowMs() - 1000);
}

void Generator::head(const Session& s, bool sidechain, bool root) {
  // Opens a line and records where it starts. parentUuid is null for a root line or when nothing
  // has been chained yet. Formats below 3 put the session fields first, while format 3 leaves them
  // to finish(). The caller adds type and body, then closes the line with endLine() or with
  // uuidAndTime() and finish().
  lineStart_ = out_.size();
  out_ += "{\"parentUuid\":";
  if (root || s.lastUuid.empty()) {
    out_ += "null";
  } else {
    out_ += '"';
    out_ += s.lastUuid;
    out_ += '"';
  }
  out_ += ",\"isSidechain\":";
  out_ += sidechain || s.sidechain ? "true" : "false";
  if (s.version->format < 3) {
    out_ += ",\"userType\":\"external\",\"cwd\":\"";
    out_ += s.cwd;
    out_ += "\",\"sessionId\":\"";
    out_ += s.id;
    out_ += "\",\"version\":\"";
    out_ += s.version->name;
    out_ += '"';
    if (s.version->format >= 1) {
      out_ += ",\"gitBranch\":\"";
      out_ += s.branch;
      out_ += '"';
    }
    if (!s.agentId.empty()) {
      out_ += ",\"agentId\":\"";
      out_ += s.agentId;
      out_ += '"';
    }
  }
}

void Generator::uuidAndTime(const std::string& uuid, int64_t ms) {
  out_ += ",\"uuid\":\"";
  out_ += uuid;
  out_ += "\",\"timestamp\":\"";
  appendTimestamp(out_, ms);
  out_ += '"';
}

// Closes a line begun with head(): the newest layout repeats the session
// fields at the end.
void Generator::finish(const Session& s) {
  if (s.version->format >= 3) {
    out_ += ",\"userType\":\"external\",\"entrypoint\":\"cli\",\"cwd\":\"";
    out_ += s.cwd;
    out_ += "\",\"sessionId\":\"";
    out_ += s.id;
    out_ += "\",\"version\":\"";
    out_ += s.version->name;
    out_ += "\",\"gitBranch\":\"";
    out_ += s.branch;
    out_ += '"';
    if (!s.agentId.empty()) {
      out_ += ",\"agentId\":\"";
      out_ += s.agentId;
      out_ += '"';
    }
  }
  out_ += "}\n";
  // Every line closed here counts once; lines written without head() count themselves.
  ++stats_.lines;
}

void Generator::endLine(const Session& s, const std::string& uuid) {
  // The line takes the clock as it stands, so advance() has to run before a line for its time to
  // move.
  uuidAndTime(uuid, s.ms);
  finish(s);
}

// ---------------------------------------------------------------------------
// Text.

void Generator::appendProse(std::string& out, size_t bytes) {
  // Adds whole sentences until at least bytes were added, so the result can run one sentence plus
  // separators past it, and 0 adds nothing. The separators are JSON escapes because the text
  // always lands inside a string.
  size_t start = out.size();
  while (out.size() - start < bytes) {
    if (out.size() != start) out += rng_.chance(0.15) ? "\\n\\n" : " ";
    if (rng_.chance(0.05)) out += "## ";
    if (rng_.chance(0.05)) out += "- **Note** - ";
    out += rng_.pick(p_.prose);
  }
}

void Generator::appendCode(std::string& out, size_t bytes) {
  size_t start = out.size();
  // Same fill rule as appendProse, with one code line and an escaped newline per step; the empty
  // pool entry gives a bare newline.
  while (out.size() - start < bytes) {
    out += rng_.pick(p_.code);
    out += "\\n";
  }
}

void Generator::appendPrompt(std::string& out, const Session& s) {
  // An opener and a file path, then by chance some prose, a fenced code block or the working
  // directory; every piece, s.cwd included, is already escaped.
  out += rng_.pick(p_.openers);
  out += ' ';
  out += rng_.pick(p_.files);
  out += rng_.chance(0.5) ? "?" : ".";
  if (rng_.chance(0.4)) {
    out += ' ';
    appendProse(out, static_cast<size_t>(rng_.range(20, 300)));
  }
  if (rng_.chance(0.15)) {
    out += "\\n\\n```\\n";
    appendCode(out, static_cast<size_t>(rng_.range(50, 600)));
    out += "```";
  }
  if (rng_.chance(0.05)) {
    out += " The project is in ";
    out += s.cwd;
    out += " 🙏";
  }
}

size_t Generator::toolResultSize() {
  // A rare result of 210 to 420 thousand bytes returns before any steering, and because it is over
  // 200'000 toolResult() writes it once instead of twice.
  if (rng_.chance(0.0008)) return static_cast<size_t>(rng_.range(210'000, 420'000));
  double u = rng_.unit();
  size_t size = u < 0.15  ? static_cast<size_t>(rng_.range(100, 1000))
                : u < 0.6 ? static_cast<size_t>(rng_.range(1000, 6000))
                : u < 0.9 ? static_cast<size_t>(rng_.range(6000, 16000))
                          : static_cast<size_t>(rng_.range(16000, 60000));
  // Steer the mix towards four fifths of all bytes in tool results (a ratio of
  // 4.4 to the other bytes), or towards the share asked for, with sizes scaled
  // down by the same factor as the ratio.
  if (opt_.toolShare > 0) {
    // --tool-share P aims for a ratio of P/(100-P), so 50 gives 1 and base sizes shrink to 1/4.4
    // of their draw, but never below 50; the doubling or trimming that follows steers towards that
    // ratio.
    const double share = std::clamp(opt_.toolShare, 1, 95) / 100.0;
    const double ratio = share / (1 - share);
    size = std::max<size_t>(50, static_cast<size_t>(static_cast<double>(size) * ratio / 4.4));
    if (static_cast<double>(stats_.toolResultBytes) < static_cast<double>(otherBytes_) * ratio)
      size *= 2;
    else
      size -= size / 3;
    return size;
  }
  // Integer form of a 4.4 ratio check: sizes double while tool-result bytes are under 4.4 times
  // the other bytes and lose a third once they are over, so the mix settles around 4.4. With 400
  // tool bytes and 100 others, 4000 < 4400, so the size doubles.
  if (stats_.toolResultBytes * 10 < otherBytes_ * 44)
    size *= 2;
  else
    size -= size / 3;
  return size;
}

void Generator::appendToolBody(std::string& out, const PendingTool& tool, const Session& s,
                               size_t bytes) {
  size_t start = out.size();
  switch (tool.tool) {
    case Tool::Read: {
      int64_t n = 1;
      while (out.size() - start < bytes) {
        appendPadded(out, n++, 6);
        out += "→";
        out += rng_.pick(p_.code);
        out += "\\n";
      }
      break;
    }
    case Tool::Bash: {
      if (rng_.chance(0.4)) {
        out += "total ";
        appendInt(out, rng_.range(8, 900));
        while (out.size() - start < bytes) {
          out += rng_.chance(0.3) ? "\\ndrwxr-xr-x  " : "\\n-rw-r--r--  ";
          appendPadded(out, rng_.range(1, 40), 2);
          out += " dev staff ";
          appendPadded(out, rng_.range(64, 200000), 7);
          out += " Dec ";
          appendPadded(out, rng_.range(1, 28), 2);
          out += " 09:";
          appendPadded(out, rng_.range(10, 59), 2);
          out += ' ';
          out += rng_.pick(p_.names);
        }
      } else {
        while (out.size() - start < bytes) {
          out += rng_.chance(0.3) ? rng_.pick(p_.prose) : rng_.pick(p_.build);
          out += "\\n";
        }
      }
      break;
    }
    case Tool::Grep:
      while (out.size() - start < bytes) {
        out += s.cwd;
        out += '/';
        out += rng_.pick(p_.files);
        out += ':';
        appendInt(out, rng_.range(1, 2000));
        out += ':';
        out += rng_.pick(p_.code);
        out += "\\n";
      }
      break;
    case Tool::Edit:
      out += "The file ";
      out += tool.path;
      out +=
          " has been updated. Here's the result of running `cat -n` on a snippet of the "
          "edited file:\\n";
      {
        // Edit numbering starts at a random line, as a snippet from inside the file would.
        int64_t n = rng_.range(1, 400);
        while (out.size() - start < bytes) {
          appendPadded(out, n++, 6);
          out += "→";
          out += rng_.pick(p_.code);
          out += "\\n";
        }
      }
      break;
    case Tool::Glob:
      while (out.size() - start < bytes) {
        out += s.cwd;
        out += '/';
        out += rng_.pick(p_.files);
        out += "\\n";
      }
      break;
    case Tool::TodoWrite:
      out +=
          "Todos have been modified successfully. Ensure that you continue to use the todo "
          "list to track your progress. Please proceed with the current tasks if applicable";
      break;
  }
}

// ---------------------------------------------------------------------------
// Lines.

void Generator::userText(Session& s, std::string_view escapedText, const char* extra,
                         bool sidechain, bool root) {
  // Writes a user line whose content is one string. escapedText must already be escaped, and
  // extra, when given, must begin with a comma because it follows the message object. The line's
  // bytes go to otherBytes_, and its uuid becomes the parent of the next line.
  std::string uuid = newUuid(rng_);
  head(s, sidechain, root);
  out_ += ",\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"";
  out_ += escapedText;
  out_ += "\"}";
  if (extra) out_ += extra;
  endLine(s, uuid);
  otherBytes_ += out_.size() - lineStart_;
  s.lastUuid = std::move(uuid);
}

// Like userText with array content. isMeta gives a fixed repository-analysis request flagged
// isMeta; otherwise a prompt is written, followed half the time by an ide_selection block.
void Generator::userTextArray(Session& s, bool isMeta) {
  std::string uuid = newUuid(rng_);
  head(s, false, false);
  out_ +=
      ",\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":[{\"type\":\"text\","
      "\"text\":\"";
  if (isMeta) {
    out_ +=
        "Please analyze this codebase and create a CLAUDE.md file, which will be given to "
        "future instances of Claude Code to operate in this repository.\\n            "
        "\\nWhat to add:\\n1. Commands that will be commonly used, such as how to build, "
        "lint, and run tests.";
  } else {
    appendPrompt(out_, s);
  }
  out_ += "\"}";
  if (!isMeta && rng_.chance(0.5)) {
    out_ +=
        ",{\"type\":\"text\",\"text\":\"<ide_selection>The user selected lines 10 to 24 "
        "from ";
    out_ += s.cwd;
    out_ += '/';
    out_ += rng_.pick(p_.files);
    out_ += "</ide_selection>\"}";
  }
  out_ += "]}";
  if (isMeta) out_ += ",\"isMeta\":true";
  endLine(s, uuid);
  otherBytes_ += out_.size() - lineStart_;
  s.lastUuid = std::move(uuid);
}

// Summary lines stand outside the chain: there is no head() and lastUuid is not touched, and each
// leafUuid is freshly drawn, not one written in the file.
void Generator::summaryLines(int count) {
  for (int i = 0; i < count; ++i) {
    size_t start = out_.size();
    out_ += "{\"type\":\"summary\",\"summary\":\"";
    appendProse(out_, static_cast<size_t>(rng_.range(20, 70)));
    out_ += "\",\"leafUuid\":\"";
    out_ += newUuid(rng_);
    out_ += "\"}\n";
    ++stats_.lines;
    otherBytes_ += out_.size() - start;
  }
}

// A snapshot line outside the chain. The same id fills both messageId fields, and 30% of snapshots
// list one tracked file backed up at the current clock.
void Generator::snapshot(Session& s) {
  size_t start = out_.size();
  std::string id = newUuid(rng_);
  out_ += "{\"type\":\"file-history-snapshot\",\"messageId\":\"";
  out_ += id;
  out_ += "\",\"snapshot\":{\"messageId\":\"";
  out_ += id;
  out_ += "\",\"trackedFileBackups\":{";
  if (rng_.chance(0.3)) {
    out_ += '"';
    out_ += rng_.pick(p_.files);
    out_ += "\":{\"backupFileName\":\"";
    appendHex(out_, rng_, 16);
    out_ += "@v2\",\"version\":2,\"backupTime\":\"";
    appendTimestamp(out_, s.ms);
    out_ += "\"}";
  }
  out_ += "},\"timestamp\":\"";
  appendTimestamp(out_, s.ms);
  out_ += "\"},\"isSnapshotUpdate\":false}\n";
  ++stats_.lines;
  otherBytes_ += out_.size() - start;
}

// Lines the scanner must pass over: queue operations, hook progress, system
// notes, attachments and last-prompt markers.
void Generator::miscLine(Session& s) {
  // The draw u picks the kind: 30% queue operation, 25% hook progress, 25% stop-hook summary, 10%
  // attachment and 10% last prompt. For formats below 3 the third test catches every u from 0.55
  // up, so those formats never get attachments or last-prompt lines. Only the system line becomes
  // the parent of the next line.
  size_t start = out_.size();
  int fmt = s.version->format;
  double u = rng_.unit();
  if (u < 0.3) {
    out_ += "{\"type\":\"queue-operation\",\"operation\":\"dequeue\",\"timestamp\":\"";
    appendTimestamp(out_, s.ms);
    out_ += "\",\"sessionId\":\"";
    out_ += s.id;
    out_ += "\"}\n";
    ++stats_.lines;
  } else if (u < 0.55) {
    std::string uuid = newUuid(rng_);
    head(s, false, false);
    out_ +=
        ",\"type\":\"progress\",\"data\":{\"type\":\"hook_progress\",\"hookEvent\":"
        "\"PostToolUse\",\"hookName\":\"PostToolUse:Bash\",\"command\":\"\\\"$HOME/.claude/"
        "hooks/lint.sh\\\"\"},\"parentToolUseID\":\"toolu_01";
    appendBase62(out_, rng_, 22);
    out_ += "\"";
    endLine(s, uuid);
  } else if (u < 0.8 || fmt < 3) {
    std::string uuid = newUuid(rng_);
    head(s, false, false);
    out_ +=
        ",\"type\":\"system\",\"subtype\":\"stop_hook_summary\",\"hookCount\":1,"
        "\"hookInfos\":[{\"command\":\"${CLAUDE_PROJECT_DIR}/hooks/stop.sh\"}],"
        "\"hookErrors\":[],\"preventedContinuation\":false,\"stopReason\":\"\","
        "\"hasOutput\":false,\"level\":\"suggestion\"";
    endLine(s, uuid);
    s.lastUuid = std::move(uuid);
  } else if (u < 0.9) {
    std::string uuid = newUuid(rng_);
    head(s, false, false);
    out_ +=
        ",\"attachment\":{\"type\":\"hook_success\",\"hookName\":\"UserPromptSubmit\","
        "\"hookEvent\":\"UserPromptSubmit\",\"content\":\"Branch: ";
    out_ += s.branch;
    out_ += "\\nModified files:\",\"exitCode\":0,\"durationMs\":";
    appendInt(out_, rng_.range(20, 200));
    out_ += "},\"type\":\"attachment\"";
    endLine(s, uuid);
  } else {
    // leafUuid points at the last chained line of the session.
    out_ += "{\"type\":\"last-prompt\",\"lastPrompt\":\"";
    appendPrompt(out_, s);
    out_ += "\",\"leafUuid\":\"";
    out_ += s.lastUuid;
    out_ += "\",\"sessionId\":\"";
    out_ += s.id;
    out_ += "\"}\n";
    ++stats_.lines;
  }
  otherBytes_ += out_.size() - start;
}

// Writes a slash-command exchange and sets wantsAnswer when an assistant reply should follow.
// Formats 0 and 1 know only clear and init, so any other draw becomes clear, and only init asks
// for a reply, through a meta prompt. Newer formats write a meta caveat and the command line, then
// compact runs compaction(), init the meta prompt, and anything else one local-stdout line.
void Generator::slashCommand(Session& s, bool& wantsAnswer) {
  static const char* commands[] = {"clear", "model", "context", "cost", "compact", "init"};
  const char* name = commands[rng_.below(6)];
  wantsAnswer = false;
  if (s.version->format <= 1) {
    if (std::strcmp(name, "init") != 0) name = "clear";
    std::string text = std::string("<command-message>") + name +
                       " is running…</command-message>\\n" + "<command-name>/" + name +
                       "</command-name>";
    userText(s, text);
    if (std::strcmp(name, "init") == 0) {
      advance(s, 5, 50);
      userTextArray(s, true);
      wantsAnswer = true;
    }
    return;
  }
  userText(s,
           "Caveat: The messages below were generated by the user while running local commands. "
           "DO NOT respond to these messages or otherwise consider them in your response unless "
           "the user explicitly asks you to.",
           ",\"isMeta\":true");
  advance(s, 1, 20);
  std::string text = std::string("<command-name>/") + name + "</command-name>\\n            " +
                     "<command-message>" + name + "</command-message>\\n            " +
                     "<command-args></command-args>";
  userText(s, text);
  advance(s, 50, 2000);
  if (std::strcmp(name, "compact") == 0) {
    compaction(s);
    return;
  }
  if (std::strcmp(name, "init") == 0) {
    userTextArray(s, true);
    wantsAnswer = true;
    return;
  }
  std::string stdoutText = "<local-command-stdout>";
  if (std::strcmp(name, "context") == 0) {
    stdoutText +=
        "\\u001b[?2026h\\n \\u001b[1mContext Usage\\u001b[22m\\n\\u001b[38;2;136;136;136m⛁ ⛀ "
        "\\u001b[38;2;153;153;153m⛁ ⛁ ⛁ ⛶ ⛶ \\u001b[39m  ";
    stdoutText += s.model;
    stdoutText += " · 66k/200k tokens (33%)";
  } else if (std::strcmp(name, "model") == 0) {
    stdoutText += "Set model to \\u001b[1m";
    stdoutText += s.model;
    stdoutText += "\\u001b[22m";
  } else {
    stdoutText += "\\u001b[2m(no content)\\u001b[22m";
  }
  stdoutText += "</local-command-stdout>";
  userText(s, stdoutText);
}

// Starts a new chain. lastUuid is cleared and the boundary line is written as a root with a null
// parent, keeping the old tail only as logicalParentUuid; the compact summary that follows chains
// to the boundary.
void Generator::compaction(Session& s) {
  std::string uuid = newUuid(rng_);
  std::string logicalParent = s.lastUuid;
  s.lastUuid.clear();
  head(s, false, true);
  out_ += ",\"logicalParentUuid\":\"";
  out_ += logicalParent;
  out_ +=
      "\",\"type\":\"system\",\"subtype\":\"compact_boundary\",\"content\":\"Conversation "
      "compacted\",\"isMeta\":false,\"level\":\"info\",\"compactMetadata\":{\"trigger\":"
      "\"manual\",\"preTokens\":";
  appendInt(out_, rng_.range(40000, 190000));
  out_ += "}";
  endLine(s, uuid);
  otherBytes_ += out_.size() - lineStart_;
  s.lastUuid = uuid;
  advance(s, 1, 50);
  std::string text =
      "This session is being continued from a previous conversation that ran out of context. "
      "The conversation is summarized below:\\nAnalysis:\\nLet me chronologically analyze this "
      "conversation:\\n\\n1. **First User Message**: ";
  appendProse(text, static_cast<size_t>(rng_.range(500, 4000)));
  userText(s, text, ",\"isVisibleInTranscriptOnly\":true,\"isCompactSummary\":true");
}

// Opens a turn: 6% slash command, then a text-array prompt for format 1 and up, compaction for
// format 2 and up, and otherwise a plain prompt. A draw that fails its format test falls through
// to the plain prompt, so u = 0.08 in format 0 gives one. wantsAnswer stays true unless
// slashCommand clears it.
void Generator::promptEvent(Session& s, bool& wantsAnswer) {
  wantsAnswer = true;
  double u = rng_.unit();
  if (u < 0.06) {
    slashCommand(s, wantsAnswer);
  } else if (u < 0.1 && s.version->format >= 1) {
    userTextArray(s, false);
  } else if (u < 0.12 && s.version->format >= 2) {
    compaction(s);
  } else {
    scratch_.clear();
    appendPrompt(scratch_, s);
    userText(s, scratch_,
             s.version->format >= 2 && rng_.chance(0.3)
                 ? ",\"thinkingMetadata\":{\"level\":\"high\",\"disabled\":false,\"triggers\":[]},"
                   "\"todos\":[]"
                 : nullptr);
  }
  if (s.version->format >= 2 && rng_.chance(0.5)) snapshot(s);
  if (s.version->format >= 2 && rng_.chance(0.15)) miscLine(s);
}

void Generator::usage(const Session& s, int64_t in, int64_t write, int64_t read, int64_t out,
                      int64_t searches) {
  // The split puts every cache write in the 1-hour bucket for format 3 and in the 5-minute bucket
  // otherwise, so the two buckets always add up to write.
  int fmt = s.version->format;
  // Older sessions wrote to the 5-minute cache, the newest to the 1-hour cache.
  int64_t w1h = fmt >= 3 ? write : 0;
  int64_t w5m = write - w1h;
  out_ += ",\"usage\":{\"input_tokens\":";
  appendInt(out_, in);
  out_ += ",\"cache_creation_input_tokens\":";
  appendInt(out_, write);
  out_ += ",\"cache_read_input_tokens\":";
  appendInt(out_, read);
  // Formats 1 and 2 add the split before output_tokens, and format 2 reports searches only when
  // there are some. Format 3 always reports them, moves the split after service_tier in the other
  // key order, and repeats the counts under iterations.
  if (fmt == 1 || fmt == 2) {
    out_ += ",\"cache_creation\":{\"ephemeral_5m_input_tokens\":";
    appendInt(out_, w5m);
    out_ += ",\"ephemeral_1h_input_tokens\":";
    appendInt(out_, w1h);
    out_ += "}";
  }
  out_ += ",\"output_tokens\":";
  appendInt(out_, out);
  if (fmt == 2 && searches > 0) {
    out_ += ",\"server_tool_use\":{\"web_search_requests\":";
    appendInt(out_, searches);
    out_ += "}";
  }
  if (fmt >= 3) {
    out_ += ",\"server_tool_use\":{\"web_search_requests\":";
    appendInt(out_, searches);
    out_ += ",\"web_fetch_requests\":0}";
  }
  out_ += ",\"service_tier\":\"standard\"";
  if (fmt >= 3) {
    out_ += ",\"cache_creation\":{\"ephemeral_1h_input_tokens\":";
    appendInt(out_, w1h);
    out_ += ",\"ephemeral_5m_input_tokens\":";
    appendInt(out_, w5m);
    out_ += "},\"inference_geo\":\"not_available\",\"iterations\":[{\"input_tokens\":";
    appendInt(out_, in);
    out_ += ",\"output_tokens\":";
    appendInt(out_, out);
    out_ += ",\"cache_read_input_tokens\":";
    appendInt(out_, read);
    out_ += ",\"cache_creation_input_tokens\":";
    appendInt(out_, write);
    out_ += ",\"type\":\"message\"}],\"speed\":\"";
    out_ += s.fast ? "fast" : "standard";
    out_ += '"';
  }
  out_ += '}';
}

// One billed message on one to five lines that share the message id and the
// request id. Earlier lines carry small output counts, the last the full one
// (the newest layout repeats the final usage on every line).
void Generator::message(Session& s, bool last, bool sidechain, std::vector<PendingTool>& tools) {
  // Every line of this message shares msgId and reqId, which ties the lines together as one
  // message.
  std::string msgId = "msg_01";
  appendBase62(msgId, rng_, 22);
  std::string reqId = "req_011C";
  appendBase62(reqId, rng_, 18);

  int lines;
  if (lean()) {
    lines = rng_.chance(0.9) ? 1 : 2;
  } else {
    double u = rng_.unit();
    lines = u < 0.3 ? 1 : u < 0.55 ? 2 : u < 0.75 ? 3 : u < 0.9 ? 4 : 5;
  }
  // Block kinds, one per line: thinking first, then text, then tool calls.
  enum Block { Thinking, Text, ToolUse };
  std::vector<Block> blocks;
  // The last message of a turn makes no tool calls, which ends the loop. Other messages spend all
  // but one or two of their lines on calls, at least one. Four lines give 2 or 3 calls, and a
  // single line is always one call.
  int toolCalls = last || lean() ? 0 : std::max(1, lines - 1 - (rng_.chance(0.5) ? 1 : 0));
  if (toolCalls > lines) toolCalls = lines;
  // Thinking leads only when the session thinks and there are at least two lines that are not tool
  // calls, so a text line always follows it.
  for (int i = 0; i < lines - toolCalls; ++i)
    blocks.push_back(i == 0 && s.thinking && lines - toolCalls > 1 ? Thinking : Text);
  for (int i = 0; i < toolCalls; ++i)
    blocks.push_back(ToolUse);

  // Token counts are drawn once per message and repeated on each of its lines.
  int64_t in = rng_.chance(0.8) ? rng_.range(1, 12) : rng_.range(100, 9000);
  int64_t write = rng_.chance(0.7) ? rng_.range(0, 3000) : rng_.range(3000, 40000);
  int64_t read = rng_.chance(0.1) ? 0 : rng_.range(5000, 180000);
  int64_t finalOut = rng_.chance(0.85) ? rng_.range(20, 900) : rng_.range(900, 9000);
  int64_t searches = rng_.chance(0.03) ? rng_.range(1, 4) : 0;
  // Whether lines count as billed or as another model's depends only on this prefix of the model
  // name.
  bool billed = std::strncmp(s.model, "claude", 6) == 0;

  for (int i = 0; i < lines; ++i) {
    const bool lastLine = i == lines - 1;
    std::string uuid = newUuid(rng_);
    size_t targetSize = lean() ? static_cast<size_t>(rng_.range(20, 100))
                               : static_cast<size_t>(rng_.range(400, 3300));
    head(s, sidechain, false);
    size_t lineStart = lineStart_;
    out_ += ",\"message\":{";
    if (s.version->format <= 1) {
      out_ += "\"id\":\"";
      out_ += msgId;
      out_ += "\",\"type\":\"message\",\"role\":\"assistant\",\"model\":\"";
      out_ += s.model;
      out_ += '"';
    } else {
      out_ += "\"model\":\"";
      out_ += s.model;
      out_ += "\",\"id\":\"";
      out_ += msgId;
      out_ += "\",\"type\":\"message\",\"role\":\"assistant\"";
    }
    out_ += ",\"content\":[";
    switch (blocks[static_cast<size_t>(i)]) {
      case Thinking:
        out_ += "{\"type\":\"thinking\",\"thinking\":\"";
        appendProse(out_, targetSize * 2 / 3);
        out_ += "\",\"signature\":\"";
        // The signature is random text from the base64 alphabet, about a third of the target size,
        // in groups of four characters.
        for (size_t k = 0; k < targetSize / 3; k += 4) {
          static const char* b64 =
              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
          for (int j = 0; j < 4; ++j)
            out_ += b64[rng_.below(64)];
        }
        out_ += "\"}";
        break;
      case Text:
        out_ += "{\"type\":\"text\",\"text\":\"";
        appendProse(out_, targetSize);
        out_ += "\"}";
        break;
      case ToolUse: {
        PendingTool tool;
        tool.id = "toolu_01";
        appendBase62(tool.id, rng_, 22);
        double u = rng_.unit();
        tool.tool = u < 0.35   ? Tool::Read
                    : u < 0.6  ? Tool::Bash
                    : u < 0.72 ? Tool::Grep
                    : u < 0.87 ? Tool::Edit
                    : u < 0.95 ? Tool::Glob
                               : Tool::TodoWrite;
        // Both parts are already escaped, so the path goes straight into JSON.
        tool.path = s.cwd + "/" + rng_.pick(p_.files);
        tool.assistantUuid = uuid;
        static const char* names[] = {"Read", "Bash", "Grep", "Edit", "Glob", "TodoWrite"};
        out_ += "{\"type\":\"tool_use\",\"id\":\"";
        out_ += tool.id;
        out_ += "\",\"name\":\"";
        out_ += names[static_cast<int>(tool.tool)];
        out_ += "\",\"input\":{";
        switch (tool.tool) {
          case Tool::Read:
            out_ += "\"file_path\":\"";
            out_ += tool.path;
            out_ += '"';
            break;
          case Tool::Bash:
            out_ += "\"command\":\"";
            out_ += rng_.pick(p_.commands);
            out_ += "\",\"description\":\"";
            appendProse(out_, 10);
            out_ += '"';
            break;
          case Tool::Grep:
            // The literal holds JSON escapes, so the pattern's backslashes appear doubled in the
            // file.
            out_ += "\"pattern\":\"fn\\\\s+parse_\\\\w+\",\"path\":\"";
            out_ += s.cwd;
            out_ += "\",\"output_mode\":\"content\",\"-n\":true";
            break;
          case Tool::Edit:
            out_ += "\"file_path\":\"";
            out_ += tool.path;
            out_ += "\",\"old_string\":\"";
            appendCode(out_, targetSize / 3);
            out_ += "\",\"new_string\":\"";
            appendCode(out_, targetSize / 2);
            out_ += '"';
            break;
          case Tool::Glob:
            out_ += "\"pattern\":\"**/*.ts\"";
            break;
          case Tool::TodoWrite:
            out_ += "\"todos\":[{\"content\":\"";
            appendProse(out_, 30);
            out_ += "\",\"status\":\"in_progress\",\"activeForm\":\"Working\"}]";
            break;
        }
        out_ += '}';
        if (s.version->format >= 3) out_ += ",\"caller\":{\"type\":\"direct\"}";
        out_ += '}';
        tools.push_back(std::move(tool));
        break;
      }
    }
    out_ += "],\"stop_reason\":";
    // Earlier lines carry a small output count of 1 to 12 and the last line the full one, while
    // format 3 gives every line the final usage. Format 3 sets stop_reason by whether the message
    // made calls; older formats write end_turn only on the last line of a turn's last message.
    const bool fullUsage = lastLine || s.version->format >= 3;
    if (s.version->format >= 3)
      out_ += toolCalls ? "\"tool_use\"" : "\"end_turn\"";
    else
      out_ += lastLine && last ? "\"end_turn\"" : "null";
    out_ += ",\"stop_sequence\":null";
    if (s.version->format >= 3) out_ += ",\"stop_details\":null";
    usage(s, in, write, read, fullUsage ? finalOut : rng_.range(1, 12), searches);
    if (s.version->format >= 3) out_ += ",\"diagnostics\":null";
    out_ += "},\"requestId\":\"";
    out_ += reqId;
    out_ += "\",\"type\":\"assistant\"";
    endLine(s, uuid);
    s.lastUuid = uuid;

    // Every line counts as a usage line. For a billed model the first line is the billed message
    // and the later lines, which share its id, count as duplicates.
    ++stats_.usageLines;
    if (!billed)
      ++stats_.otherModelLines;
    else if (i == 0)
      ++stats_.billedMessages;
    else
      ++stats_.duplicateLines;
    otherBytes_ += out_.size() - lineStart;

    // Remember the tail of the session for a later resumed session.
    if (!sidechain && !lean()) {
      Project& pr = projects_[plans_[currentPlan_].project];
      if (pr.recentLines.size() >= 3) {
        pr.recentLines.erase(pr.recentLines.begin());
        pr.recentBilled.erase(pr.recentBilled.begin());
      }
      pr.recentLines.emplace_back(out_, lineStart, out_.size() - lineStart);
      pr.recentBilled.push_back(billed);
    }
    // No pause after the last line; turn() decides the gap that follows.
    if (!lastLine) advance(s, 100, 2500);
  }
}

// An assistant line with a synthetic model and zero usage. It counts as a usage line of another
// model and never as billed, and its message id is a UUID rather than a msg_ id.
void Generator::syntheticMessage(Session& s) {
  std::string uuid = newUuid(rng_);
  head(s, false, false);
  size_t start = lineStart_;
  out_ += ",\"message\":{\"id\":\"";
  out_ += newUuid(rng_);
  out_ +=
      "\",\"container\":null,\"model\":\"<synthetic>\",\"role\":\"assistant\","
      "\"stop_reason\":\"stop_sequence\",\"stop_sequence\":\"\",\"type\":\"message\"";
  const char* model = s.model;
  s.model = "<synthetic>";
  usage(s, 0, 0, 0, 0, 0);
  s.model = model;
  out_ += ",\"content\":[{\"type\":\"text\",\"text\":\"No response requested.\"}]}";
  out_ += ",\"type\":\"assistant\"";
  endLine(s, uuid);
  s.lastUuid = uuid;
  ++stats_.usageLines;
  ++stats_.otherModelLines;
  otherBytes_ += out_.size() - start;
}

// Writes the user line answering one tool call: 3% errors, 4% empty, otherwise a body sized by
// toolResultSize(). A Bash or Read body under 200'000 bytes is built at half size and written
// twice, in the content and again in toolUseResult, so the line still holds about the chosen size.
// The whole line counts as tool-result bytes, which feeds the mix.
void Generator::toolResult(Session& s, const PendingTool& tool, bool sidechain) {
  std::string uuid = newUuid(rng_);
  head(s, sidechain, false);
  size_t start = lineStart_;
  out_ += ",\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":[{\"tool_use_id\":\"";
  out_ += tool.id;
  out_ += "\",\"type\":\"tool_result\",\"content\":\"";
  scratch_.clear();
  bool error = rng_.chance(0.03);
  bool empty = !error && rng_.chance(0.04);
  bool twice = false;
  if (error) {
    scratch_ = "<tool_use_error>File does not exist. Current working directory: ";
    scratch_ += s.cwd;
    scratch_ += "</tool_use_error>";
  } else if (!empty) {
    size_t size = toolResultSize();
    // Bash and Read results are logged twice: once for the model, once as the
    // structured result.
    twice = (tool.tool == Tool::Bash || tool.tool == Tool::Read) && size < 200'000;
    appendToolBody(scratch_, tool, s, twice ? size / 2 : size);
  }
  out_ += scratch_;
  out_ += "\",\"is_error\":";
  out_ += error ? "true" : "false";
  out_ += "}]}";
  // toolUseResult follows uuid and timestamp, so the line is closed by hand with uuidAndTime() and
  // finish() instead of endLine().
  uuidAndTime(uuid, s.ms);
  out_ += ",\"toolUseResult\":";
  if (error) {
    out_ += "\"Error: File does not exist.\"";
  } else if (tool.tool == Tool::Bash) {
    out_ += "{\"stdout\":\"";
    if (twice) out_ += scratch_;
    out_ += "\",\"stderr\":\"\",\"interrupted\":false,\"isImage\":false}";
  } else if (tool.tool == Tool::Read) {
    out_ += "{\"type\":\"text\",\"file\":{\"filePath\":\"";
    out_ += tool.path;
    out_ += "\",\"content\":\"";
    if (twice) out_ += scratch_;
    out_ += "\",\"numLines\":";
    appendInt(out_, rng_.range(1, 2000));
    out_ += ",\"startLine\":1,\"totalLines\":";
    appendInt(out_, rng_.range(1, 2000));
    out_ += "}}";
  } else {
    out_ += "{\"filenames\":[],\"durationMs\":";
    appendInt(out_, rng_.range(1, 90));
    out_ += ",\"numFiles\":0,\"truncated\":false}";
  }
  // Links the result to the assistant line that made the call; only format 3 and subagent files
  // write this field.
  if (s.version->format >= 3 || !s.agentId.empty()) {
    out_ += ",\"sourceToolAssistantUUID\":\"";
    out_ += tool.assistantUuid;
    out_ += '"';
  }
  finish(s);
  s.lastUuid = std::move(uuid);
  stats_.toolResultBytes += out_.size() - start;
}

// A prompt (unless the file is a subagent's), then an agentic loop of billed
// messages and tool results.
void Generator::turn(Session& s, uint64_t target) {
  bool wantsAnswer = true;
  // Subagent files get no prompt here; writeFile writes their one task prompt.
  if (s.agentId.empty()) {
    promptEvent(s, wantsAnswer);
    advance(s, 800, 6000);
  }
  // A slash command that wants no reply ends the turn with a pause of 5 seconds to 10 minutes.
  if (!wantsAnswer) {
    advance(s, 5'000, 600'000);
    return;
  }
  int messages = lean() ? static_cast<int>(rng_.range(1, 4)) : static_cast<int>(rng_.range(1, 9));
  std::vector<PendingTool> tools;
  for (int m = 0; m < messages; ++m) {
    const bool last = m == messages - 1;
    // A synthetic no-response line comes before 0.4% of messages outside lean mode.
    if (!lean() && rng_.chance(0.004)) {
      syntheticMessage(s);
      advance(s, 100, 2000);
    }
    tools.clear();
    message(s, last, false, tools);
    for (const PendingTool& tool : tools) {
      advance(s, 50, 20'000);
      toolResult(s, tool, false);
      // Stops between tool results once the file is full, so the rest of that message's calls stay
      // without results.
      if (fileBytes_ + out_.size() >= target) return;  // the session was cut short
    }
    // Before subagents got files of their own, their lines were written into
    // the main session file as a sidechain.
    if (!lean() && s.version->format <= 1 && rng_.chance(0.02)) {
      // The sidechain runs as a nested chain from a root line in a subfolder cwd; restoring cwd
      // and lastUuid afterwards makes the next main line chain to the last main line again.
      std::string saved = s.lastUuid;
      std::string cwd = s.cwd;
      s.cwd += "/packages/core";
      s.lastUuid.clear();
      scratch_.clear();
      appendPrompt(scratch_, s);
      userText(s, scratch_, nullptr, true, true);
      for (int k = static_cast<int>(rng_.range(1, 3)); k > 0; --k) {
        advance(s, 500, 5000);
        tools.clear();
        message(s, k == 1, true, tools);
        for (const PendingTool& tool : tools) {
          advance(s, 50, 5000);
          toolResult(s, tool, true);
        }
      }
      s.cwd = std::move(cwd);
      s.lastUuid = std::move(saved);
    }
    // Checked once per message, so a file can end up to one message and its results past its
    // target.
    if (fileBytes_ + out_.size() >= target || capReached()) return;
    advance(s, 1'000, 12'000);
  }
  if (!lean() && s.version->format >= 2 && rng_.chance(0.1)) miscLine(s);
  // Turns are separated by pauses of 10 seconds to 15 minutes before stepScale.
  advance(s, 10'000, 900'000);
}

// Writes one planned file from start to finish and leaves it closed, whatever the outcome.
bool Generator::writeFile(FilePlan& plan, std::string& error) {
  std::filesystem::path path(plan.path);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) {
    error = "cannot create " + path.parent_path().string() + ": " + ec.message();
    return false;
  }
  file_ = std::fopen(plan.path.c_str(), "wb");
  if (!file_) {
    error = "cannot write " + plan.path + ": " + std::strerror(errno);
    return false;
  }
  // Unbuffered, because out_ already gathers bytes and is written in large blocks.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  fileBytes_ = 0;
  out_.clear();

  Project& pr = projects_[plan.project];
  Session s;
  s.id = plan.sessionId;
  s.cwd = escaped(pr.cwd);
  if (plan.parent >= 0) {
    const Session& parent = sessions_[static_cast<size_t>(plan.parent)];
    // A subagent file keeps its parent's version when that uses format 2 or newer, else uses
    // kVersions[4]. Its agentId is the file name after the first '-', so agent-a1b2c3d4 gives
    // a1b2c3d4.
    s.version = parent.version->format >= 2 ? parent.version : &kVersions[4];
    s.branch = parent.branch;
    s.model = rng_.chance(0.6) ? kModels[2] : parent.model;
    s.sidechain = true;
    std::string name = path.stem().string();
    s.agentId = name.substr(name.find('-') + 1);
  } else {
    double u = rng_.unit();
    // Version weights by index: 5%, 10%, 20%, 15%, 20% and 30%.
    s.version = &kVersions[u < 0.05   ? 0
                           : u < 0.15 ? 1
                           : u < 0.35 ? 2
                           : u < 0.5  ? 3
                           : u < 0.7  ? 4
                                      : 5];
    static const char* branches[] = {"main", "master", "", "feature/export", "fix/timeouts"};
    s.branch = branches[rng_.below(5)];
    double m = rng_.unit();
    s.model = m < 0.35   ? kModels[0]
              : m < 0.65 ? kModels[1]
              : m < 0.78 ? kModels[2]
              : m < 0.86 ? kModels[3]
                         : kModels[4];
  }
  s.fast = s.version->format >= 3 && rng_.chance(0.1);
  s.thinking = rng_.chance(0.4);

  // Spread the file over the time range, shrinking pauses for very long files.
  const double msPerByte = lean() ? 60.0 : 2.0;
  double duration = static_cast<double>(plan.target) * msPerByte;
  const double room = static_cast<double>(windowMs_) * 0.9;
  if (duration > room) {
    s.stepScale = room / duration;
    duration = room;
  }
  // The start is drawn so that the expected duration still fits before --now.
  s.ms = nowMs() - windowMs_ +
         static_cast<int64_t>(rng_.unit() * (static_cast<double>(windowMs_) - duration));

  if (!lean()) {
    // Format 0 and 1 files open with 0 to 4 summary lines; newer main files have one or two 30% of
    // the time.
    if (s.version->format <= 1)
      summaryLines(static_cast<int>(rng_.range(0, 4)));
    else if (s.agentId.empty() && rng_.chance(0.3))
      summaryLines(static_cast<int>(rng_.range(1, 2)));
    if (s.agentId.empty() && s.version->format >= 2 && rng_.chance(0.3)) miscLine(s);
    // A resumed session starts with a copy of the last lines of the previous
    // session of its project; their keys were counted there already.
    if (s.agentId.empty() && !pr.recentLines.empty() && rng_.chance(0.08)) {
      for (size_t i = 0; i < pr.recentLines.size(); ++i) {
        out_ += pr.recentLines[i];
        otherBytes_ += pr.recentLines[i].size();
        ++stats_.lines;
        ++stats_.usageLines;
        // The copied lines keep their message ids, so billed ones count as duplicates here, not as
        // new billed messages.
        if (pr.recentBilled[i])
          ++stats_.duplicateLines;
        else
          ++stats_.otherModelLines;
      }
    }
  }
  // A subagent file opens with its task prompt as a root sidechain line.
  if (!s.agentId.empty()) {
    scratch_.clear();
    appendPrompt(scratch_, s);
    userText(s, scratch_, nullptr, true, true);
    advance(s, 500, 3000);
  }
  while (fileBytes_ + out_.size() < plan.target && !capReached()) {
    turn(s, plan.target);
    // Flushes once 8 MiB are pending; run() reserves 9 MiB for out_ up front.
    if (out_.size() >= (8u << 20)) flush();
  }
  flush();
  bool ok = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!ok) {
    error = "cannot write " + plan.path;
    return false;
  }
  // Stored by plan index so later subagent files of this session can read its version, branch and
  // model.
  sessions_[currentPlan_] = std::move(s);
  ++stats_.files;
  if (plan.parent >= 0) ++stats_.subagentFiles;
  stats_.bytes += fileBytes_;
  stats_.largestFile = std::max(stats_.largestFile, fileBytes_);
  return true;
}

std::optional<Stats> Generator::run(const std::string& root, std::string& error) {
  planFiles(root);
  sessions_.resize(plans_.size());
  // The flush threshold in writeFile stays below this reservation.
  out_.reserve(9u << 20);
  // Each file's budget absorbs what earlier files wrote beyond theirs, so the
  // folder ends close to the requested size.
  uint64_t planned = 0;
  for (currentPlan_ = 0; currentPlan_ < plans_.size(); ++currentPlan_) {
    if (capReached()) break;
    FilePlan& plan = plans_[currentPlan_];
    planned += plan.target;
    // planned is the running sum of the original targets. When the bytes already written plus this
    // target exceed it, the excess comes off this target, with a floor of 1 KiB. With two 10 KiB
    // plans and a first file that ends at 13 KiB, the second gets 7 KiB.
    uint64_t over = stats_.bytes + plan.target > planned ? stats_.bytes + plan.target - planned : 0;
    plan.target = std::max<uint64_t>(plan.target > over ? plan.target - over : 0, 1024);
    if (!writeFile(plan, error)) return std::nullopt;
  }
  return stats_;
}

}  // namespace

std::optional<Stats> generate(const std::string& root, const Options& options, std::string& error) {
  // Each call gets a fresh Generator, so runs share nothing but the static pools.
  Generator generator(options);
  return generator.run(root, error);
}

// Accepts digits with an optional fraction, then an optional K, M or G (binary multiples, either
// case) and an optional B; anything else gives nullopt. Fraction digits past the sixth are
// skipped. "1.5G" gives whole 1, frac 5, fracDigits 10, so 2^30 + 5·2^30/10 = 1610612736.
std::optional<uint64_t> parseSize(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t whole = 0;
  uint64_t frac = 0;
  uint64_t fracDigits = 1;
  size_t i = 0;
  bool digits = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, digits = true)
    whole = whole * 10 + static_cast<uint64_t>(text[i] - '0');
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, digits = true) {
      if (fracDigits < 1'000'000) {
        frac = frac * 10 + static_cast<uint64_t>(text[i] - '0');
        fracDigits *= 10;
      }
    }
  }
  // Digits may come from the fraction alone, so ".5M" is accepted.
  if (!digits) return std::nullopt;
  uint64_t unit = 1;
  if (i < text.size()) {
    switch (text[i]) {
      case 'K':
      case 'k':
        unit = 1ULL << 10;
        break;
      case 'M':
      case 'm':
        unit = 1ULL << 20;
        break;
      case 'G':
      case 'g':
        unit = 1ULL << 30;
        break;
      default:
        return std::nullopt;
    }
    ++i;
    if (i < text.size() && (text[i] == 'B' || text[i] == 'b')) ++i;
  }
  if (i != text.size()) return std::nullopt;
  return whole * unit + frac * unit / fracDigits;
}

std::string formatStats(const Stats& s) {
  std::string out;
  // One "name value" line per counter, in a fixed order, each ending with a newline.
  auto line = [&out](const char* name, uint64_t value) {
    out += name;
    out += ' ';
    out += std::to_string(value);
    out += '\n';
  };
  line("files", s.files);
  line("subagent_files", s.subagentFiles);
  line("projects", s.projects);
  line("bytes", s.bytes);
  line("largest_file", s.largestFile);
  line("lines", s.lines);
  line("usage_lines", s.usageLines);
  line("billed_messages", s.billedMessages);
  line("duplicate_lines", s.duplicateLines);
  line("other_model_lines", s.otherModelLines);
  line("tool_result_bytes", s.toolResultBytes);
  return out;
}

}  // namespace zarnivel::loggen
