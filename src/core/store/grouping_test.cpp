/*
 * Exercises the grouping functions, checking bucket order (highest cost first, equal costs by id
 * in byte order) and each bucket's cost, token and count totals. Most tests build UsageRecord
 * values directly and group by the model field as the key. The client and top-prompt tests go
 * through a Store, so settings and scanned session logs reach the same functions. The last
 * grouping test checks that texts equal in content but distinct in identity still share one
 * bucket, since the ready-made groupings remember buckets by identity. A final test prices token
 * counts at another model's rates.
 */
#include "core/store/grouping.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/store/store.h"
#include "support/local_time.h"
#include "support/test_environment.h"
#include "support/usage_log.h"

namespace zarnivel {
namespace {

using testing::SessionLog;
using testing::TestEnvironment;

// The key goes into model because the generic tests group by r.model; project and prompt stay
// default.
UsageRecord record(std::string key, double cost, Tokens tokens = {}) {
  UsageRecord r;
  r.model = std::move(key);
  r.cost = cost;
  r.tokens = tokens;
  return r;
}

// Only client names are compared, so the identifier is left default.
ClientRule rule(std::string client, std::string pathContains) {
  return {Uuid{}, std::move(client), std::move(pathContains)};
}

TEST(Group, SumsEachKeyOnceAndSortsByCost) {
  // A totals 2+3 = 5 with tokens summed field by field to 11, 22, 33, 44, 55; B totals 5+0.5 =
  // 5.5; C totals 9. Sorted by descending cost this gives C, B, A.
  const std::vector<UsageRecord> records = {
      record("A", 2, {1, 2, 3, 4, 5}), record("B", 5, {10, 0, 0, 0, 0}),
      record("A", 3, {10, 20, 30, 40, 50}), record("C", 9), record("B", 0.5)};
  const std::vector<Bucket> expected = {
      {"C", 9, {}, 1}, {"B", 5.5, {10, 0, 0, 0, 0}, 2}, {"A", 5, {11, 22, 33, 44, 55}, 2}};
  EXPECT_EQ(Store::group(records, [](const UsageRecord& r) { return r.model; }), expected);
  // An empty input gives no buckets at all.
  EXPECT_TRUE(Store::group({}, [](const UsageRecord& r) { return r.model; }).empty());
}

// Token sums stop at the limits of their type instead of overflowing.
TEST(Group, TokenSumsSaturate) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Field by field: kMax+1 stops at kMax, kMin-1 stops at kMin, 5+kMax stops at kMax, kMax+kMax
  // stops at kMax, and -1+kMin stops at kMin.
  const std::vector<UsageRecord> records = {record("A", 1, {kMax, kMin, 5, kMax, -1}),
                                            record("A", 1, {1, -1, kMax, kMax, kMin})};
  const auto buckets = Store::group(records, [](const UsageRecord& r) { return r.model; });
  ASSERT_EQ(buckets.size(), 1u);
  EXPECT_EQ(buckets[0].tokens, (Tokens{kMax, kMin, kMax, kMax, kMin}));
}

TEST(Group, EqualCostsComeOutInIdOrder) {
  // a totals 5 and b totals 2+3 = 5, so they tie; byte order puts a before b, and c with 1 comes
  // last.
  const std::vector<UsageRecord> records = {record("b", 2), record("a", 5), record("b", 3),
                                            record("c", 1)};
  std::vector<std::string> ids;
  for (const Bucket& b : Store::group(records, [](const UsageRecord& r) { return r.model; }))
    ids.push_back(b.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(Group, ManyKeysKeepTheirOwnTotals) {
  // Enough keys for the table to grow several times; every key comes back twice.
  std::vector<UsageRecord> records;
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 3000; ++i)
      records.push_back(record("key " + std::to_string(i), i));
  const std::vector<Bucket> buckets =
      grouping::group(records, [](const UsageRecord& r) -> std::string_view { return r.model; });
  ASSERT_EQ(buckets.size(), 3000u);
  for (size_t rank = 0; rank < buckets.size(); ++rank) {
    // All costs differ, so the order is strictly by cost: key i totals 2i and sits at rank 2999 -
    // i.
    const int i = 2999 - static_cast<int>(rank);
    ASSERT_EQ(buckets[rank].id, "key " + std::to_string(i));
    ASSERT_EQ(buckets[rank].cost, 2.0 * i);
    ASSERT_EQ(buckets[rank].count, 2);
  }
  // With a limit below the bucket count, take() sorts only the front, and the result must match
  // the first three of the full sort.
  const std::vector<Bucket> top = grouping::group(
      records, [](const UsageRecord& r) -> std::string_view { return r.model; }, 3);
  EXPECT_EQ(top, std::vector<Bucket>(buckets.begin(), buckets.begin() + 3));
}

TEST(Client, FirstMatchingRuleIgnoringCase) {
  struct Case {
    const char* name;
    std::vector<ClientRule> rules;
    std::string project;
    std::string expected;
  };
  // The Kelvin-sign rule is not ASCII, so it only matches after full Unicode lower-casing turns it
  // into an ASCII k. The ASCII rule against a non-ASCII path takes the Unicode route too. A rule
  // with empty text is skipped, so that case falls through to Unassigned.
  const std::vector<Case> cases = {
      {"no rules", {}, "/work/acme-site", "Unassigned"},
      {"rule text in upper case", {rule("Acme Corp", "ACME")}, "/Users/me/acme-site", "Acme Corp"},
      {"path in upper case", {rule("Acme", "acme")}, "/Users/me/ACME-site", "Acme"},
      {"anywhere in the path", {rule("Acme", "acme")}, "/Users/acme/other", "Acme"},
      {"first rule wins",
       {rule("First", "acme"), rule("Second", "site")},
       "/work/acme-site",
       "First"},
      {"later rule when the first does not match",
       {rule("First", "zeta"), rule("Second", "site")},
       "/work/acme-site",
       "Second"},
      {"an empty rule text matches nothing",
       {rule("Everyone", "")},
       "/work/acme-site",
       "Unassigned"},
      {"an empty client name is a name", {rule("", "acme")}, "/work/acme-site", ""},
      {"non-ASCII letters ignore case", {rule("Büro", "ÄRGER")}, "/home/me/ärger-app", "Büro"},
      {"a Kelvin sign lower-cases to an ASCII k",
       {rule("Kiosk", "\u212Aiosk")},
       "/work/KIOSK",
       "Kiosk"},
      {"ASCII rule in a non-ASCII path", {rule("Shop", "SHOP")}, "/home/jürgen/shop", "Shop"},
      {"no match", {rule("Acme", "acme")}, "/work/shop", "Unassigned"},
  };
  // One store is reused; setSettings replaces its rules before each case, and store.client must
  // agree with byClient under the same rules.
  TestEnvironment env;
  Store store(StoreMode::Passive, env.store());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings;
    settings.clientRules = c.rules;
    store.setSettings(settings);
    EXPECT_EQ(store.client(c.project), c.expected);

    UsageRecord r = record("m", 1);
    r.project = c.project;
    // Two copies of one record must share a single bucket, with count 2, whatever client they get.
    const std::vector<Bucket> buckets = grouping::byClient(std::vector<UsageRecord>{r, r}, c.rules);
    ASSERT_EQ(buckets.size(), 1u);
    EXPECT_EQ(buckets[0].id, c.expected);
    EXPECT_EQ(buckets[0].count, 2);
  }
}

TEST(Client, RulesNamingOneClientShareItsGroup) {
  // acme and roadrunner both join Acme for 3 records; scratch, named Unassigned by its rule, joins
  // the unmatched other for 2.
  const std::vector<ClientRule> rules = {rule("Acme", "acme"), rule("Unassigned", "scratch"),
                                         rule("Acme", "roadrunner")};
  std::vector<UsageRecord> records;
  for (const char* project : {"/w/acme", "/w/roadrunner", "/w/scratch", "/w/other", "/w/acme"}) {
    records.push_back(record("m", 1));
    records.back().project = project;
  }
  const std::vector<Bucket> buckets = grouping::byClient(records, rules);
  ASSERT_EQ(buckets.size(), 2u);
  EXPECT_EQ(buckets[0].id, "Acme");
  EXPECT_EQ(buckets[0].count, 3);
  EXPECT_EQ(buckets[1].id, "Unassigned");
  EXPECT_EQ(buckets[1].count, 2);
}

TEST(Grouping, ModelNamesAndProjectFolders) {
  // The first model identifier appears twice and totals 1+3 = 4, so its short name leads.
  std::vector<UsageRecord> records = {record("claude-opus-4-1-20250805", 1),
                                      record("claude-sonnet-4-5-20250929", 2),
                                      record("claude-opus-4-1-20250805", 3)};
  records[0].project = "/Users/me/shop";
  records[1].project = "/Users/me/shop/";
  records[2].project = "(unknown)";
  const std::vector<Bucket> models = grouping::byModel(records);
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].id, "Opus 4.1");
  EXPECT_EQ(models[0].cost, 4);
  EXPECT_EQ(models[1].id, "Sonnet 4.5");

  // The trailing slash still yields the folder shop, so records 0 and 1 share it at 1+2 = 3.
  // (unknown) also totals 3, and since ( sorts before s in byte order it comes first.
  const std::vector<Bucket> folders = grouping::byProjectFolder(records);
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0].id, "(unknown)");
  EXPECT_EQ(folders[1].id, "shop");
  EXPECT_EQ(folders[1].count, 2);
}

TEST(PromptKey, FallsBackToTheProjectFolder) {
  UsageRecord r;
  r.project = "/Users/me/shop";
  // With an empty prompt, the key is the fixed prefix followed by the project's last path
  // component.
  EXPECT_EQ(grouping::promptKey(r), "(no prompt text) · shop");
  r.prompt = "  fix the   build ";
  // A non-empty prompt is the key exactly as written, spaces included.
  EXPECT_EQ(grouping::promptKey(r), "  fix the   build ");
}

TEST(TopPrompts, GroupsTheRecordsSinceByPrompt) {
  // A fixed instant, so every usage date below is a plain offset from it.
  const Instant now = 1'765'800'000;
  TestEnvironment env(now);
  // The old prompt's usage is 30 hours back, outside the last 24 hours; the s2 log has no prompt,
  // so its record gets the no-prompt key.
  SessionLog(env.logRoot(), "-w/s1.jsonl")
      .prompt("old prompt")
      .usage({.date = now - 3600 * 30, .dollars = 50})
      .prompt("fix the build")
      .usage({.date = now - 3600, .dollars = 2})
      .usage({.date = now - 1800, .dollars = 3})
      .prompt("write the docs")
      .usage({.date = now - 600, .dollars = 1});
  SessionLog(env.logRoot(), "-w/s2.jsonl").usage({.date = now - 60, .dollars = 4, .session = "s2"});
  Store store(StoreMode::Passive, env.store());
  store.scanNow();

  // Within the last day: fix the build 2+3 = 5, the no-prompt record 4, write the docs 1.
  const std::vector<Bucket> all = store.topPrompts(now - 86400, 5);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].id, "fix the build");
  EXPECT_EQ(all[0].cost, 5);
  EXPECT_EQ(all[0].count, 2);
  EXPECT_EQ(all[1].id, "(no prompt text) · shop");
  EXPECT_EQ(all[2].id, "write the docs");

  const std::vector<Bucket> top = store.topPrompts(now - 86400, 2);
  EXPECT_EQ(top, std::vector<Bucket>(all.begin(), all.begin() + 2));
  // A limit of zero gives no buckets.
  EXPECT_TRUE(store.topPrompts(now - 86400, 0).empty());
  // Counted from the distant past, the old prompt's 50 leads.
  EXPECT_EQ(store.topPrompts(kDistantPast, 5)[0].id, "old prompt");
}

// Groupings remember buckets by text identity; texts made apart with equal
// content, met again after other texts, must still share one bucket.
TEST(Grouping, EqualTextsOfDistinctIdentityShareABucket) {
  // Records made from these share their texts; those made from std::string copies hold equal
  // content under another identity, as the assertion below checks for the project.
  const SharedText model("claude-opus-4-1-20250805");
  const SharedText project("/Users/me/acme-shop");
  const SharedText prompt("fix the build");
  const SharedText empty;
  auto make = [](SharedText m, SharedText proj, SharedText pr, double cost) {
    UsageRecord r = record("", cost);
    r.model = std::move(m);
    r.project = std::move(proj);
    r.prompt = std::move(pr);
    return r;
  };
  // The second record puts other texts in between, so the third record's lookups meet a changed
  // identity, not the one just seen.
  const std::vector<UsageRecord> records = {
      make(model, project, prompt, 1),
      make(SharedText("claude-sonnet-4-5"), SharedText("/other/beta"), SharedText("other"), 8),
      make(SharedText(std::string(model)), SharedText(std::string(project)),
           SharedText(std::string(prompt)), 2),
      make(model, project, prompt, 4),
      make(model, project, empty, 16),
      make(model, SharedText(std::string(project)), SharedText(std::string()), 32),
  };
  ASSERT_NE(records[0].project.identity(), records[2].project.identity());

  const std::vector<ClientRule> rules = {rule("Acme", "acme")};
  const struct {
    const char* name;
    std::vector<Bucket> buckets;
    std::string id;
    double cost;
    int64_t count;
  } cases[] = {
      {"model", grouping::byModel(records), "Opus 4.1", 55, 5},
      {"folder", grouping::byProjectFolder(records), "acme-shop", 55, 5},
      {"client", grouping::byClient(records, rules), "Acme", 55, 5},
      {"prompt", grouping::byPromptKey(records), "(no prompt text) · acme-shop", 48, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The prompt grouping has three buckets: no-prompt 16+32 = 48, other 8, and fix the build
    // 1+2+4 = 7. Each other grouping has two, with the shared text totalling 1+2+4+16+32 = 55 over
    // 5 records.
    ASSERT_EQ(c.buckets.size(), c.name == std::string("prompt") ? 3u : 2u);
    EXPECT_EQ(c.buckets[0].id, c.id);
    EXPECT_EQ(c.buckets[0].cost, c.cost);
    EXPECT_EQ(c.buckets[0].count, c.count);
  }
  // The third prompt bucket collects both identities of the prompt text.
  const std::vector<Bucket> prompts = grouping::byPromptKey(records);
  EXPECT_EQ(prompts[2], (Bucket{"fix the build", 7, {}, 3}));
}

TEST(CostIfModel, PricesTheTokensAtAnotherModel) {
  const Tokens million = {1'000'000, 0, 0, 1'000'000, 0};  // input and 1-hour cache writes
  // The record's own model and cost play no part.
  UsageRecord r = record("claude-opus-4-1", 123, million);
  // The record's own model and cost of 123 are ignored; only its tokens are priced, at the named
  // model's rates.
  EXPECT_DOUBLE_EQ(Store::costIfModel("claude-sonnet-4-5", std::vector<UsageRecord>{r}), 3 + 6);
  // Two identical records give twice the single-record cost.
  EXPECT_DOUBLE_EQ(Store::costIfModel("claude-sonnet-5-5", std::vector<UsageRecord>{r, r}),
                   2 * (2 + 4));
  // A model with no price gives 0.
  EXPECT_EQ(Store::costIfModel("gpt-4o", std::vector<UsageRecord>{r}), 0);
  // No records give 0.
  EXPECT_EQ(Store::costIfModel("claude-sonnet-5-5", {}), 0);
}

}  // namespace
}  // namespace zarnivel
