/*
 * Copies rows from one store into another without duplicating what the target already holds.
 * copyStore reads both stores' full contents and filters each source table against the matching
 * target table. It then hands only the missing rows to the target's addContents in a single call.
 * Keyed tables (seen URLs, coverage articles, coverage alerts) compare only their leading key
 * columns, while runs and coverage decisions compare every column and count duplicates. The
 * per-table counts flow into copyReport, which cmdStore prints as JSON after checking its flags
 * and refusing to copy a store onto itself.
 */
#include "detector/store_copy.hpp"

#include <map>
#include <ostream>
#include <unordered_map>
#include <unordered_set>

#include "base/sys/paths.hpp"
#include "base/term/flags.hpp"
#include "base/term/ui.hpp"

namespace tidewire {
namespace {

constexpr const char* kUsage = "usage: tidewire store copy --from <store> --to <store>";

/// A row's identity for comparing stores: its copied columns as JSON text.
std::string identity(const StoreRow& row) {
  // Wraps the row's columns in an array and serializes it, so two rows match only when every
  // column serializes to the same text.
  return storedJSON(Value(Array(row.begin(), row.end())));
}

/// A run's identity: its row and its signals.
std::string identity(const StoredRun& run) {
  // Joins the run row and each signal with newlines, so a run with the same row but a different or
  // reordered signal list gets a different key and is copied whole.
  std::string key = identity(run.run);
  for (const StoreRow& signal : run.signals) key += '\n' + identity(signal);
  return key;
}

/// The rows of `source` the target does not hold: each held row cancels one
/// equal source row, so a row held twice in the source and once in the
/// target is copied once.
template <typename Row, typename KeyOf>
std::vector<Row> missingRows(const std::vector<Row>& source, const std::vector<Row>& target,
                             KeyOf keyOf) {
  // Counts how often each key occurs in the target so that duplicates cancel one for one: source
  // [a, a, b] against target [a] yields [a, b].
  std::unordered_map<std::string, int64_t> held;
  for (const Row& row : target) ++held[keyOf(row)];
  std::vector<Row> missing;
  for (const Row& row : source) {
    auto found = held.find(keyOf(row));
    // A key whose target count is already used up falls through and is copied.
    if (found != held.end() && found->second > 0) {
      --found->second;
      continue;
    }
    missing.push_back(row);
  }
  return missing;
}

/// Keyed tables: a row whose key the target holds is there, whatever its
/// other columns say (the target's row is kept as it is).
std::vector<StoreRow> missingKeyed(const std::vector<StoreRow>& source,
                                   const std::vector<StoreRow>& target, size_t keyColumns) {
  // Keys on only the first keyColumns columns; every row must be at least that wide.
  auto keyOf = [keyColumns](const StoreRow& row) {
    return identity(StoreRow(row.begin(), row.begin() + static_cast<ptrdiff_t>(keyColumns)));
  };
  std::unordered_set<std::string> held;
  for (const StoreRow& row : target) held.insert(keyOf(row));
  std::vector<StoreRow> missing;
  for (const StoreRow& row : source) {
    // The source key is inserted too, so a key repeated within the source is copied once: source
    // [k1, k1] against an empty target yields one row, and a source row whose key the target holds
    // is dropped even if its other columns differ.
    if (held.insert(keyOf(row)).second) missing.push_back(row);
  }
  return missing;
}

// Signals move only as part of their run, so their counts come from summing each run's signal
// list.
int64_t signalCount(const std::vector<StoredRun>& runs) {
  int64_t count = 0;
  for (const StoredRun& run : runs) count += static_cast<int64_t>(run.signals.size());
  return count;
}

// skipped is source minus copied; copied never exceeds source because each missing list is drawn
// from the source list.
TableCopy tableCopy(StoreTable table, size_t source, size_t copied) {
  return {std::string(storeTableName(table)), static_cast<int64_t>(copied),
          static_cast<int64_t>(source - copied)};
}

// Builds two records keyed by table name, so the report groups all copied counts together and all
// skipped counts together rather than giving one record per table.
Value copyReport(const std::string& from, const std::string& to,
                 const std::vector<TableCopy>& tables) {
  Value copied = Value::record();
  Value skipped = Value::record();
  for (const TableCopy& table : tables) {
    copied[table.table] = table.copied;
    skipped[table.table] = table.skipped;
  }
  Value report = Value::record();
  report["from"] = storeDisplayName(from);
  report["to"] = storeDisplayName(to);
  report["copied"] = std::move(copied);
  report["skipped"] = std::move(skipped);
  return report;
}

}  // namespace

Result<std::vector<TableCopy>> copyStore(Store& from, Store& to) {
  auto source = from.contents();
  if (!source) return fail(source.error());
  auto target = to.contents();
  if (!target) return fail(target.error());
  StoreContents missing;
  // Seen URLs and coverage articles key on their first column; coverage alerts key on their first
  // two.
  missing.seenURLs = missingKeyed(source->seenURLs, target->seenURLs, 1);
  missing.runs =
      missingRows(source->runs, target->runs, [](const StoredRun& run) { return identity(run); });
  missing.coverageArticles = missingKeyed(source->coverageArticles, target->coverageArticles, 1);
  missing.coverageDecisions = missingRows(source->coverageDecisions, target->coverageDecisions,
                                          [](const StoreRow& row) { return identity(row); });
  missing.coverageAlerts = missingKeyed(source->coverageAlerts, target->coverageAlerts, 2);
  // Nothing is written unless both reads succeeded; a failed write returns its error and no
  // counts.
  if (auto added = to.addContents(missing); !added) return fail(added.error());
  // Counts are reported for every table, even when nothing was missing, and signals are listed as
  // their own table.
  return std::vector<TableCopy>{
      tableCopy(StoreTable::SeenURLs, source->seenURLs.size(), missing.seenURLs.size()),
      tableCopy(StoreTable::Runs, source->runs.size(), missing.runs.size()),
      tableCopy(StoreTable::Signals, static_cast<size_t>(signalCount(source->runs)),
                static_cast<size_t>(signalCount(missing.runs))),
      tableCopy(StoreTable::CoverageArticles, source->coverageArticles.size(),
                missing.coverageArticles.size()),
      tableCopy(StoreTable::CoverageDecisions, source->coverageDecisions.size(),
                missing.coverageDecisions.size()),
      tableCopy(StoreTable::CoverageAlerts, source->coverageAlerts.size(),
                missing.coverageAlerts.size())};
}

int cmdStore(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // A help word prints usage to out and succeeds; any other first word, or none, prints usage to
  // err as a failure.
  if (args.empty() || args.front() != "copy") {
    if (!args.empty() && isHelpWord(args.front())) {
      out << kUsage << '\n';
      return 0;
    }
    return failf(err, "{}", kUsage);
  }
  FlagSet flags("store copy", err);
  std::string from;
  std::string to;
  flags.stringFlag("from", &from, "", "Store to copy from (a SQLite file or a postgresql:// URI)");
  flags.stringFlag("to", &to, "", "Store to copy into (a SQLite file or a postgresql:// URI)");
  // Drops the "copy" word before parsing the remaining flags.
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // Any parse outcome other than Ok exits with status 2.
  if (flags.parse(rest) != FlagSet::Outcome::Ok) return 2;
  // Both flags are required, and no positional arguments are accepted.
  if (from.empty() || to.empty() || !flags.args().empty()) return failf(err, "{}", kUsage);
  // Compares resolved targets, not the raw strings, so two spellings that resolve to the same
  // store are refused.
  if (storeLocation(from).target == storeLocation(to).target) {
    return failf(err, "store copy: --from and --to name the same store");
  }
  StoreLocation origin = storeLocation(from);
  // Only SQLite locations are checked for an existing file before opening; a server location goes
  // straight to open.
  if (origin.kind == StoreLocation::Kind::SQLite && !fileExists(origin.target)) {
    return failf(err, "store copy: no store at {}", origin.target);
  }
  auto source = Store::open(from);
  if (!source) return failf(err, "{}", source.error().message);
  auto target = Store::open(to);
  if (!target) return failf(err, "{}", target.error().message);
  // The JSON report is written only after the copy succeeds.
  auto copied = copyStore(**source, **target);
  if (!copied) return failf(err, "{}", copied.error().message);
  writeJSON(out, copyReport(from, to, *copied));
  return 0;
}

}  // namespace tidewire
