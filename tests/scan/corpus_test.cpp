// Real session logs, scanned one at a time. The expected figures were worked out
// from the files independently of this code (a JSON library and the counting
// rules: one record per message and request id, later lines of a message raise
// the duplicate count and its counts to their maximum).

#include <gtest/gtest.h>

#include <filesystem>

#include "core/scan/scanner.h"
#include "support/test_environment.h"

namespace zarnivel {
namespace {

namespace fs = std::filesystem;

struct Sample {
  const char* file;
  size_t records;
  int64_t duplicates;
  Tokens sum;  // input, output, write5m, write1h, cacheRead
  const char* lastProject;
  const char* lastPrompt;
};

const Sample kSamples[] = {
    {"cc1.0.29_2025-06_sonnet4_no-cache-creation_excerpt.jsonl",
     3,
     2,
     {15, 52, 16320, 0, 31174},
     "/Users/dain/workspace/claude-code-log",
     "Can you please update the top level index.html to contain all the token usage numbers added "
     "up and also the time of last interaction? These "},
    {"cc1.0.98_2025-09_sonnet4_init-command_whole.jsonl",
     7,
     8,
     {93, 953, 12698, 0, 103219},
     "/path/to/Demo",
     "/init"},
    {"cc1.0.98_2025-09_sonnet4_inline-sidechain_excerpt.jsonl",
     4,
     1,
     {22, 1256, 12356, 0, 40169},
     "/path/to/Demo/todo-app",
     "Create React components for the TODO app in a components/ directory: 1. TodoItem component - "
     "displays individual todo with checkbox, text, d"},
    {"cc2.0.55_2025-11_opus45_slash-commands_excerpt.jsonl",
     1,
     3,
     {3, 278, 11167, 0, 12610},
     "/src/deep-manifest",
     "It's been a while - I see that I have pending changes, examine them, add and commit (i.e., "
     "including unknown files)."},
    {"cc2.0.76_2026-01_haiku45_compaction_excerpt.jsonl",
     1,
     1,
     {12, 3, 278, 0, 21041},
     "/workspace",
     ""},
    {"cc2.1.17_2026-01_haiku45_subagent-file_excerpt.jsonl",
     2,
     5,
     {879, 2, 12740, 0, 11658},
     "/src/experiments/claude_p",
     "Give me a comprehensive overview of the code organization in the "
     "/workspace/claude-code-log project. Explore the directory structure, identi"},
    {"cc2.1.17_2026-01_opus45_print-mode_whole.jsonl",
     1,
     0,
     {2, 1, 6198, 0, 13794},
     "/src/experiments/claude_p",
     "What are the tools that are available to you (allowed or not)?"},
    {"cc2.1.218_2026-07_fable5_sdk-speed-server-tool-use_whole.jsonl",
     2,
     3,
     {4, 292, 0, 23862, 46108},
     "/home/dev/loom-t0/repo",
     "Use the Bash tool to run exactly: echo hello-from-loom-fixture . Then use Bash to run: expr "
     "6 \\* 7 . Report both outputs briefly."},
};

TEST(RealLogs, EachSampleGivesItsRecordsDuplicatesAndTokenSums) {
  for (const Sample& sample : kSamples) {
    testing::TempDir dir;
    fs::copy_file(fs::path(ZARNIVEL_CORPUS_DIR) / sample.file, fs::path(dir.path()) / sample.file);
    FakeClock clock(4'102'444'800.0);  // 2100: every sample's lines lie before it
    Scanner scanner({dir.path()}, clock);
    const auto records = scanner.scan();
    ASSERT_EQ(records.size(), sample.records) << sample.file;
    EXPECT_EQ(scanner.duplicateLines(), sample.duplicates) << sample.file;
    Tokens sum;
    for (const UsageRecord& r : records) {
      sum += r.tokens;
      EXPECT_GT(r.cost, 0) << sample.file;
      EXPECT_GT(r.date, 1.7e9) << sample.file;  // every sample line has a readable timestamp
    }
    EXPECT_EQ(sum, sample.sum) << sample.file;
    EXPECT_EQ(records.back().project, sample.lastProject) << sample.file;
    EXPECT_EQ(records.back().prompt, sample.lastPrompt) << sample.file;
    EXPECT_TRUE(scanner.scan().empty()) << sample.file;
  }
}

}  // namespace
}  // namespace zarnivel
