#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/history/record_merge.h"
#include "core/history/sqlite.h"
#include "core/platform/instant.h"
#include "core/records/usage_record.h"

// The usage ledger's `records` table: one row per billed message, by its key,
// under the `files` row it was last found in (a log file of this computer, a
// retired one, or another computer's, whose files row is named
// kSharedFilePrefix + that computer's id). Texts (model, project, session) are
// ids into the ledger's `texts` table. This unit owns the table's schema and
// every statement that reads or writes it; the ledger and the sharing tables
// call it. Texts of SQL only: preparing, binding and stepping are the caller's.
namespace zarnivel::records_table {

// The files row of another computer's records is named this, then its id.
inline constexpr std::string_view kSharedFilePrefix = "zarnivel-share:";

// The largest token count of one kind in one record taken from elsewhere
// (another computer): a hundred times the largest context window of any
// model; the largest cost of one such record, in dollars.
inline constexpr int64_t kTokenLimit = 100'000'000;
inline constexpr double kCostLimit = 100'000;

// The table and its index, made with a new ledger.
extern const char* const kSchema;
// The index by file of kSchema. A write into an empty table drops it, and it
// is made again (kFileIndex does nothing when it is there) only once a write
// needs it; -> 1 when it is there.
extern const char* const kDropFileIndex;
extern const char* const kFileIndex;
extern const char* const kHasFileIndex;

// ?1 file -> key, date, model, input, output, write5m, write1h, cache_read,
// cost, project, session (text ids for model, project, session).
extern const char* const kOfFile;
// ?1 key, ?2 file, ?3 date, ?4 model, ?5..?9 tokens (input, output, write5m,
// write1h, cache_read), ?10 cost, ?11 project, ?12 session; does nothing when
// the key is held (changes() tells).
extern const char* const kInsert;
// `rows` rows of kNewRowParameters parameters each, in this order: key, file,
// date, model, the tokens and cost as bindCounts() binds them, project,
// session; for a table that cannot hold any of the keys yet (fails when one
// is held). Each row takes the id the table hands out.
inline constexpr int kNewRowParameters = 12;
std::string insertNew(size_t rows);
// ?1 key -> id, file, input, output, write5m, write1h, cache_read, cost, and 1
// when the file is another computer's.
extern const char* const kByKey;
// ?1 id -> date, model, project, session (text ids).
extern const char* const kFieldsOf;
// Every record: the columns of kOfFile, then id.
extern const char* const kAll;
// Every record: the columns of kOfFile, then file.
extern const char* const kAllWithFile;
// ?1 id -> the model's text.
extern const char* const kModelOf;
// ?1 id, ?2 file, ?3..?7 tokens, ?8 cost: the counts raised, the file moved.
extern const char* const kUpdate;
// ?1 id, ?2 file, ?3 date, ?4 model, ?5..?9 tokens, ?10 cost, ?11 project,
// ?12 session: a record of this computer's log takes over a row another
// computer brought, every field its own.
extern const char* const kClaim;

// Triggers that put every record of this computer (its file is none of the
// share_computers' files) that is added, or whose file or counts change, into
// the sharing outbox (share_outbox); made with the sharing tables.
extern const char* const kShareTriggers;

// The record with texts as text, for readers of whole records: select
// kRecordColumns FROM records r kRecordJoins ...; read with recordOf().
extern const char* const kRecordColumns;
extern const char* const kRecordJoins;
// The record at columns first .. first+10 of a row selected with kRecordColumns.
UsageRecord recordOf(const sql::Statement& row, int first = 0);

// A record's counts as the table keeps them, in this order: input, output,
// write5m, write1h, cache_read, cost. countsAt() reads them at columns
// first .. first+5 of a row; bindCounts() binds them to parameters
// first .. first+5 of a statement.
Counts countsAt(const sql::Statement& row, int first);
sql::Statement& bindCounts(sql::Statement& statement, int first, const Counts& counts);

// A row's figures as a record can have them: finite dates in the years 0 to
// 9999, finite costs and counts that are not negative.
bool plausible(const UsageRecord& record);
// A record from elsewhere within the bounds above (and plausible).
bool withinBounds(const UsageRecord& record);
// A date more than a day after `now` is dated `now`, as the scanner dates a
// log line it cannot take.
Instant notAhead(Instant date, Instant now);

}  // namespace zarnivel::records_table
